// The job-file producer, run for real on a clock that the device software of
// the test plays against: each sleep of the producer moves the clock on and
// then lets a script create or remove files beside the job file, so that 90
// minutes pass in milliseconds and every run takes the same course.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LockFileUnit.h"
#include "LogCapture.h"
#include "NetPublisherThreadUnit.h"
#include "QTK.SysUtils.h"
#include "ScriptedClock.h"
#include "ServiceFolder.h"
#include "codepage/Codepage.h"

using namespace halvora;
namespace fs = std::filesystem;
using halvora::test::Minute;
using halvora::test::ReadFileBytes;
using halvora::test::TScriptedClock;
using halvora::test::TStep;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

// The names of the job's files in AFolder that say something about the job.
std::vector<std::string> StatusFiles(const fs::path& AFolder, const std::string& AJobNo) {
  std::vector<std::string> found;
  for (const char* ext : {".NWP", ".QRJ", ".INP", ".DON", ".ERR", ".timeout"})
    if (fs::exists(AFolder / (AJobNo + ext))) found.push_back(ext);
  return found;
}

// The producer with its hooks recorded, and the job's status files as the
// first Cleanup finds them.
class TRecordingNetPublisher : public TNetPublisherThread {
 public:
  using TNetPublisherThread::TNetPublisherThread;
  std::vector<std::string> Hooks;
  std::vector<std::string> AtCleanup;
  bool CleanedUp = false;

 protected:
  void JobSucceeded() override {
    Hooks.push_back("Succeeded");
    TNetPublisherThread::JobSucceeded();
  }
  void JobFailed(const std::string& ACode, const std::string& AText) override {
    Hooks.push_back(ACode + "|" + AText);
    TNetPublisherThread::JobFailed(ACode, AText);
  }
  void Cleanup() override {
    if (!CleanedUp && !JobRequestFileName().empty())
      AtCleanup = StatusFiles(qtk::ExtractFilePath(JobRequestFileName()), JobNo());
    CleanedUp = true;
    TNetPublisherThread::Cleanup();
  }
};

const char* const BookRMF =
    "[MergeMetaData]\r\n"
    "dc:identifier=C12345\r\n"
    "ncc:narrator=Åsa Öberg\r\n"
    "dc:subject=Roman \"klassiker\"\r\n"
    "ncc:setInfo=2 of 3\r\n"
    "[DDP]\r\n"
    "mediaType=DVDR\r\n";

class NetPublisher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProducerTypes().Find(NetPublisherProducerTypeId)) RegisterNetPublisherProducerType();
    WriteFileBytes(FFolder / "label.btw", "LABEL");
    Configure(FFolder / "Work");
  }

  void Configure(const std::string& AWorkFolder) {
    FWork = AWorkFolder;
    FFolder.WriteConfig(TJsonObject::parse(R"({"halvora": {"Library Name": "Malmö stadsbibliotek",
        "Department Name": "Talbok"}, "Sources": {"S1": {"Active": true, "Check Interval": 1}},
        "Producers": {"P1": {"Active": true, "Type": ")" + std::string(NetPublisherProducerTypeId) +
                                           R"(", "Work Folder": )" + TJsonObject(AWorkFolder).dump() +
                                           R"(, "Label File": ")" + FFolder / "label.btw" + R"("}}})"));
  }

  // A locked book in the books folder's sub-folder AFolder, as the source
  // hands it over, with 3 copies on DVD, and its producer P1.
  void Book(qtk::TValueListClass& AParams, const std::string& AFolder = "Lund") {
    FLock = FFolder.LockBook(AFolder, BookRMF, 3, "DVDR", AParams).LockFileName;
  }

  std::shared_ptr<TRecordingNetPublisher> Make(const std::string& AFolder = "Lund") {
    qtk::TValueListClass params;
    Book(params, AFolder);
    auto producer = TProducerThread::Create<TRecordingNetPublisher>(nullptr, "P1", "S1", params);
    FJobNo = producer->JobNo();
    return producer;
  }

  // Runs the producer to its end while the device software plays AScript
  // (ScriptedClock.h), which starts once the job file is written. The job
  // file and the merge text are kept as they were then.
  void Run(const std::shared_ptr<TProducerThread>& AProducer, std::vector<TStep> AScript) {
    FClock->Play(*AProducer, Job(""), ".NWP", std::move(AScript), nullptr, [this] {
      FJobBytes = ReadFileBytes(Job(".NWP"));
      FMergeBytes = ReadFileBytes(Job(".txt"));
    });
    AProducer->StartThread();
    ASSERT_TRUE(AProducer->WaitFor(20000));
  }

  std::string Job(const std::string& AExt) const { return FWork + "/" + FJobNo + AExt; }
  // Every name in the work folder and below it, relative, sorted.
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(FWork))
      found.push_back(fs::relative(entry.path(), FWork).string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> Workers() const { return halvora::test::WorkerIds(FLock); }
  int64_t Elapsed() { return FClock->Elapsed(); }

  TServiceFolder FFolder;
  std::shared_ptr<TScriptedClock> FClock = std::make_shared<TScriptedClock>();
  qtk::TScopedClock FScopedClock{FClock};
  halvora::test::TScopedLogCapture FCapture;
  halvora::test::TCaptureLogTarget& FLog = FCapture.Target();
  std::string FWork, FLock, FJobNo;
  std::string FJobBytes, FMergeBytes;
};

}  // namespace

TEST_F(NetPublisher, WritesTheMergeTextAndTheJobFileInWindows1252) {
  qtk::TValueListClass params;
  Book(params);
  auto made = ProducerTypes().Find(NetPublisherProducerTypeId)(nullptr, "P1", "S1", params);
  ASSERT_TRUE(std::dynamic_pointer_cast<TNetPublisherThread>(made));
  EXPECT_FALSE(ProducerTypes().Find("{e0701cf6-87b8-4be3-9355-dc53597c84cb}"));
  FJobNo = made->JobNo();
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

namespace {

const std::string Terminate = "TERMINATE|Halvora was terminated by user or the system";

struct TJobCase {
  const char* Name;
  std::vector<TStep> Script;
  std::vector<std::string> Hooks;      // JobSucceeded / JobFailed, as the recording producer notes them
  bool TimedOut;                       // "90 minute job time out occured, exiting" logged (once)
  std::vector<std::string> AtCleanup;  // the job's status files when Cleanup came (after a stop: at the end)
  int64_t EndsAt;                      // when the job ended after the job file was written
};

const TJobCase JobCases[] = {
    {"Succeeds", {{1000, "-.NWP"}, {1000, "+.QRJ"}, {2000, "-.QRJ"}, {2000, "+.INP"}, {3000, "-.INP"}, {3000, "+.DON"}},
     {"Succeeded"}, false, {".DON"}, 3500},
    {"JobFileAndQueuedVanishAsDoneIsWritten", {{1000, "+.QRJ"}, {2000, "-.NWP"}, {2000, "-.QRJ"}, {2000, "+.DON"}},
     {"Succeeded"}, false, {".DON"}, 2500},
    {"AGapBetweenStatesIsBridgedBySecondLookAndNoDoneIsNeeded",
     {{1000, "-.NWP"}, {1500, "+.INP"}, {3000, "-.INP"}}, {"Succeeded"}, false, {}, 3500},
    {"ErrorFails", {{1000, "-.NWP"}, {1000, "+.INP"}, {2000, "-.INP"}, {2000, "+.ERR"}}, {"ERROR|"}, false, {".ERR"},
     2500},
    {"ErrorWinsOverTimeOutFile", {{1000, "-.NWP"}, {1000, "+.ERR"}, {1000, "+.timeout"}}, {"ERROR|"}, false,
     {".ERR", ".timeout"}, 1500},
    {"TimeOutFileFails", {{1000, "-.NWP"}, {1000, "+.timeout"}}, {"TIMEOUT|"}, false, {".timeout"}, 1500},
    {"NothingPicksTheJobUp", {}, {}, true, {".NWP"}, 90 * Minute},
    {"InProcessAfter90MinutesBecomesTimeOut", {{1000, "-.NWP"}, {1000, "+.INP"}}, {}, true, {".timeout"},
     90 * Minute},
    {"SummerTimeEndingDoesNotTimeOut", {{1000, "wall+2h"}, {89 * Minute, "-.NWP"}}, {"Succeeded"}, false, {},
     89 * Minute + 500},
    {"StopWhilePending", {{1000, "+.INP"}, {2000, "stop"}}, {Terminate}, false, {".NWP", ".INP"}, 2000},
    {"StopWinsOverError", {{1000, "-.NWP"}, {1000, "+.ERR"}, {1000, "stop"}}, {Terminate}, false, {".ERR"}, 1500},
};

void PrintTo(const TJobCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class NetPublisherJob : public NetPublisher, public ::testing::WithParamInterface<TJobCase> {};

}  // namespace

TEST_P(NetPublisherJob, FollowsTheFilesBesideTheJobFileToTheEnd) {
  const auto& c = GetParam();
  auto producer = Make();
  // Another job's files in the work folder, and one of this job's below it.
  WriteFileBytes(FWork + "/other.NWP", "OTHER");
  WriteFileBytes(FWork + "/sub/" + FJobNo + ".ERR", "OLD");
  Run(producer, c.Script);

  EXPECT_EQ(producer->Hooks, c.Hooks);
  const bool stopped = c.Hooks == std::vector<std::string>{Terminate};
  EXPECT_EQ(stopped ? StatusFiles(FWork, FJobNo) : producer->AtCleanup, c.AtCleanup);
  EXPECT_EQ(Elapsed(), c.EndsAt);
  EXPECT_EQ(FLog.Count(TLogLevel::Error, "90 minute job time out occured, exiting=" + Job(".NWP")), c.TimedOut ? 1 : 0);
  const bool succeeded = c.Hooks == std::vector<std::string>{"Succeeded"};
  EXPECT_EQ(FLog.Has(TLogLevel::Information, "Job Succeeded"), succeeded);
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "Job failed"), !succeeded && !c.TimedOut);
  // Every file of the job is gone, unless a stop left the job to the next
  // start; the other job's stay.
  EXPECT_EQ(producer->CleanedUp, !stopped);
  if (!stopped) {
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"other.NWP", "sub"}));
  }
  // Only a success removes the entry; the job of any other end but a stop is
  // left for an operator, as the software had it.
  EXPECT_EQ(Workers(), (succeeded ? std::vector<std::string>{"S1"} : std::vector<std::string>{"S1", "P1"}));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), succeeded || stopped ? "submitted" : "ended");
  EXPECT_TRUE(producer->Terminated());
}

INSTANTIATE_TEST_SUITE_P(Scripts, NetPublisherJob, ::testing::ValuesIn(JobCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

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
  ASSERT_TRUE(producer->WaitFor(20000));

  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "RecordJobStep"));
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
