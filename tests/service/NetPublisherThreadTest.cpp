// The job-file producer's own cases: the merge text and the job file it
// writes, and the ends of a run that only it has. What it shares with the
// other job-file producers is in JobFileProducersTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "JobFileProducers.h"
#include "LockFileUnit.h"
#include "Wait.h"

using namespace halvora;
using halvora::test::ReadLockFile;
using halvora::test::ReadLockFileWorkers;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::StatusFiles;
using halvora::test::TRecordingNetPublisher;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

class NetPublisher : public halvora::test::TJobFileProducer {
 protected:
  void SetUp() override { UseKind(halvora::test::NetPublisherKind); }

  std::shared_ptr<TRecordingNetPublisher> Make(const std::string& AFolder = "Lund") {
    return MakeAs<TRecordingNetPublisher>(AFolder);
  }

  // Runs the producer to its end; the job file and the merge text are kept
  // as they were when the device software's script started.
  void Run(const std::shared_ptr<TProducerThread>& AProducer, std::vector<halvora::test::TStep> AScript) {
    TJobFileProducer::Run(AProducer, std::move(AScript), [this] {
      FJobBytes = ReadFileBytes(Job(".NWP"));
      FMergeBytes = ReadFileBytes(Job(".txt"));
    });
  }

  std::string FJobBytes, FMergeBytes;
};

}  // namespace

TEST_F(NetPublisher, WritesTheMergeTextAndTheJobFileInWindows1252) {
  const qtk::TValueListClass& params = Book();
  auto made = Made(ProducerTypes().Find(NetPublisherProducerTypeId)(nullptr, "P1", "S1", params, halvora::test::BookOf(params)));
  Run(made, {{1000, "-.NWP"}});

  // One line: the nineteen values in label-field order, each quoted and
  // followed by a comma; an empty title is two quotes; a quote in a value
  // is the typographic one, so that it cannot end its item.
  const std::string books = FFolder.BooksFolder() + "/Lund/";
  const std::string merge = "\"C12345\",\"\",\"Roman \x94klassiker\x94\",\"\",\"2 av 3\",\"\",\"\",\"\",\"\xC5sa \xD6" "berg\","
                            "\"\",\"\",\"\",\"\",\"\",\"" + books + "BOOK.rmf\",\"" + books + "\",\"Lund\","
                            "\"Malm\xF6 stadsbibliotek\",\"Talbok\",\r\n";
  EXPECT_EQ(FMergeBytes, merge);

  // Six lines; "CDR" although the book is on DVD.
  const std::string work = FWork + "/" + FJobNo;
  EXPECT_EQ(FJobBytes, "Media = CDR\r\nFiletype = IMAGE\r\nfile = " + work + ".iso\r\nlabel = " + work +
                           ".btw\r\nmerge = " + work + ".txt\r\ncopies = 3\r\n");
  EXPECT_TRUE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
}

TEST_F(NetPublisher, ALineBreakInAFolderNameCannotAddLines) {
  Configure(FFolder / "Work\r\ncopies = 99");
  auto producer = Make("Lund\r\n\"x\",\nmerge = evil");
  Run(producer, {{1000, "-.NWP"}});
  EXPECT_EQ(std::count(FMergeBytes.begin(), FMergeBytes.end(), '\n'), 1) << FMergeBytes;
  EXPECT_EQ(std::count(FMergeBytes.begin(), FMergeBytes.end(), '\r'), 1) << FMergeBytes;
  EXPECT_TRUE(FMergeBytes.ends_with("\"Lund  \x94x\x94, merge = evil\",\"Malm\xF6 stadsbibliotek\",\"Talbok\",\r\n"))
      << FMergeBytes;
  EXPECT_EQ(std::count(FJobBytes.begin(), FJobBytes.end(), '\n'), 6) << FJobBytes;
  EXPECT_EQ(std::count(FJobBytes.begin(), FJobBytes.end(), '\r'), 6) << FJobBytes;
  EXPECT_TRUE(FJobBytes.ends_with("\r\ncopies = 3\r\n")) << FJobBytes;
  EXPECT_EQ(FJobBytes.find("\ncopies = 99"), std::string::npos);
}

TEST_F(NetPublisher, AJobFileThatCannotBeWrittenEndsTheRunWithoutAJob) {
  auto producer = Make();
  fs::create_directories(Job(".NWP"));  // a folder in the job file's way
  Run(producer, {});
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "SetupJobRequestFile"));
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, " - Produce ("));
  EXPECT_TRUE(producer->Hooks.empty());
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "TQTKTextFile.Destroy")) << "given up, not saved again";
  // The merge text went with the work copies; nothing half-written stays.
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{FJobNo + ".NWP"});
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
}

TEST_F(NetPublisher, AStopBeforePrepareDeletesNothingAndKeepsTheEntry) {
  auto producer = Make();
  WriteFileBytes(FWork + "/other.NWP", "OTHER");
  producer->Terminate();
  Run(producer, {});
  EXPECT_TRUE(producer->WorkLabelFileName().empty());
  EXPECT_TRUE(producer->CleanedUp);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"other.NWP"});
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
}

// A failed job whose end cannot be written into the lock file (here a folder
// takes the lock file's place as the error comes) leaves the job's files to
// tell the next start that it failed: cleared away, the job would read as
// finished by the software and the book would go unproduced.
TEST_F(NetPublisher, AFailedJobWhoseEndCannotBeRecordedKeepsItsFiles) {
  auto producer = Make();
  const std::string saved = FLock + ".saved";
  FClock->Play(*producer, Job(""), ".NWP", {{1000, "-.NWP"}, {1000, "+.ERR"}, {1000, "lock-gone"}},
               [&](const std::string&) {
                 fs::rename(FLock, saved);
                 fs::create_directory(FLock);
               });
  producer->StartThread();
  // Its end is written again at every cycle; a stop ends the tries and
  // leaves the job, status files and all, to the next start.
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return FLog.Contains("the record is written again at every cycle"); },
                                       std::chrono::seconds(20)));
  producer->Terminate();
  ASSERT_TRUE(producer->WaitFor(20000));

  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "JobEnded"));
  EXPECT_FALSE(producer->CleanedUp);
  EXPECT_EQ(StatusFiles(FWork, FJobNo), std::vector<std::string>{".ERR"});
  fs::remove(FLock);
  fs::rename(saved, FLock);
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), "submitted");
}

// A killed run may have left this job's merge text; the job taken up again
// gets one line all the same.
TEST_F(NetPublisher, AMergeTextThatAKilledRunLeftIsWrittenAnew) {
  auto producer = Make();
  WriteFileBytes(Job(".txt"), "\"OLD\",\r\n");
  Run(producer, {{1000, "-.NWP"}});
  EXPECT_EQ(FMergeBytes.find("OLD"), std::string::npos) << FMergeBytes;
  EXPECT_EQ(std::count(FMergeBytes.begin(), FMergeBytes.end(), '\n'), 1) << FMergeBytes;
  EXPECT_TRUE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
}
