// The disc-publisher producer, run for real on a clock that the job software
// of the test plays against: each sleep of the producer's status loop moves
// the clock on and then lets a script create or remove status files, so that
// an hour passes in milliseconds and every run takes the same course.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LockFileUnit.h"
#include "LogCapture.h"
#include "PrimeraThreadUnit.h"
#include "ScriptedClock.h"
#include "ServiceFolder.h"
#include "TestEnv.h"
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

// The job software's script (ScriptedClock.h) starts once the request is
// written; "simulate" tries to set SimulateBurn while the producer runs.

const char* const BookRMF =
    "[MergeMetaData]\r\n"
    "ncc:narrator=Åsa Öberg\r\n"
    "dc:identifier=C12345\r\n"
    "dc:title=Röda rummet\r\n"
    "dc:subject=Roman\r\n"
    "ncc:totalTime=12:34:56\r\n"
    "ncc:setInfo=2 of 3\r\n"
    "ncc:multimediaType=audioNcc\r\n"
    "dc:format=Daisy 2.02\r\n"
    "ncc:revisionDate=2023-01-02\r\n"
    "dc:description=Stockholm på 1870-talet\r\n"
    "dc:language=sv\r\n"
    "dc:publisher=JNB\r\n"
    "dc:creator=Strindberg, August\r\n";

class Primera : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProducerTypes().Find(PrimeraProducerTypeId)) RegisterPrimeraProducerType();
    FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
    WriteFileBytes(FFolder / "label.btw", "LABEL");
    FFolder.WriteConfig(TJsonObject::parse(R"({"halvora": {"Library Name": "Malmö stadsbibliotek",
        "Department Name": "Talbok"}, "Sources": {"S1": {"Active": true, "Check Interval": 1}},
        "Producers": {"P1": {"Active": true, "Type": ")" + std::string(PrimeraProducerTypeId) +
                                           R"(", "Work Folder": ")" + FFolder / "Work" +
                                           R"(", "Label File": ")" + FFolder / "label.btw" + R"("}}})"));
  }

  // A locked book in the books folder's sub-folder AFolder, as the source
  // hands it over, and its producer P1.
  std::shared_ptr<TProducerThread> Make(const std::string& AFolder = "Lund") {
    qtk::TValueListClass params;
    const auto book = FFolder.LockBook(AFolder, BookRMF, 3, "CDR", params);
    FRMF = book.RMFFileName;
    FLock = book.LockFileName;
    auto producer = ProducerTypes().Find(PrimeraProducerTypeId)(nullptr, "P1", "S1", params);
    FJob = JobFolder() / producer->JobNo();
    return producer;
  }

  // Runs the producer to its end while the job software plays AScript.
  void Run(const std::shared_ptr<TProducerThread>& AProducer, std::vector<TStep> AScript) {
    TProducerThread* producer = AProducer.get();
    FClock->Play(*producer, FJob.string(), ".JRQ", std::move(AScript), [this, producer](const std::string& AAction) {
      if (AAction != "simulate") return;
      try {
        producer->SetSimulateBurn(true);
      } catch (const std::exception& e) {
        FSimulateError = e.what();
      }
    });
    AProducer->StartThread();
    ASSERT_TRUE(AProducer->WaitFor(20000));
  }

  fs::path JobFolder() const { return FFolder.Path() / "drives/c/PTBurnJobs"; }
  std::string Job(const std::string& AExt) const { return FJob.string() + AExt; }
  // The job's files in the job folder, by extension, sorted.
  std::vector<std::string> JobFiles() const { return halvora::test::FolderNames(JobFolder()); }
  std::vector<std::string> Names(std::vector<std::string> AExts) const {
    for (auto& ext : AExts) ext = FJob.filename().string() + ext;
    std::sort(AExts.begin(), AExts.end());
    return AExts;
  }
  std::vector<std::string> Workers() const { return halvora::test::WorkerIds(FLock); }
  int64_t Elapsed() { return FClock->Elapsed(); }

  TServiceFolder FFolder;
  std::shared_ptr<TScriptedClock> FClock = std::make_shared<TScriptedClock>();
  qtk::TScopedClock FScopedClock{FClock};
  halvora::test::TScopedEnv FEnv;
  halvora::test::TScopedLogCapture FCapture;
  halvora::test::TCaptureLogTarget& FLog = FCapture.Target();
  std::string FRMF, FLock;
  fs::path FJob;
  std::string FSimulateError;
};

}  // namespace

TEST_F(Primera, IsRegisteredUnderItsTypeExactly) {
  EXPECT_TRUE(std::dynamic_pointer_cast<TPrimeraThread>(Make()));
  EXPECT_FALSE(ProducerTypes().Find("{33f6d750-af51-4126-a5ab-f17ef52ecb15}"));
  EXPECT_FALSE(ProducerTypes().Find("33F6D750-AF51-4126-A5AB-F17EF52ECB15"));
}

TEST_F(Primera, WritesTheRequestIn28AnsiLinesIntoAJobFolderItCreates) {
  auto producer = Make();
  ASSERT_FALSE(fs::exists(JobFolder()));
  Run(producer, {{1000, "+.DON"}});

  const std::string bytes = ReadFileBytes(Job(".JRQ"));
  ASSERT_FALSE(bytes.empty());
  std::vector<std::string> lines;
  for (size_t from = 0; from < bytes.size();) {
    const size_t end = bytes.find("\r\n", from);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(platform::AnsiToUtf8(bytes.substr(from, end - from)));
    from = end + 2;
  }
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
  EXPECT_NE(bytes.find("MergeField=\xC5sa \xD6" "berg\r\n"), std::string::npos) << "Windows-1252";
  EXPECT_NE(bytes.find("MergeField=Stockholm p\xE5 1870-talet\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("MergeField=Malm\xF6 stadsbibliotek\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("MergeField=R\xF6" "da rummet\r\n"), std::string::npos);

  const std::string jobId = lines[0];
  ASSERT_EQ(jobId.rfind("JobID=", 0), 0u);
  const std::string value = jobId.substr(6);
  const size_t dash = value.find('-');
  ASSERT_NE(dash, std::string::npos) << value;
  EXPECT_GT(dash, 0u);
  EXPECT_TRUE(std::all_of(value.begin(), value.begin() + dash, ::isdigit)) << value;
  const std::string tick = value.substr(dash + 1);
  EXPECT_EQ(tick.size(), 8u) << value;
  EXPECT_TRUE(std::all_of(tick.begin(), tick.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }))
      << value;

  const std::string work = FFolder / "Work/" + producer->JobNo();
  const std::string books = FFolder.BooksFolder() + "/Lund/";
  const std::vector<std::string> expected{
      "ClientId=HalVora", "ImageFile=" + work + ".iso", "PrintLabel=" + work + ".btw", "VolumeName=HalVora",
      "VerifyDisc=NO", "Copies=3", "PrintReject=YES", "CloseDisc=YES",
      "MergeField=C12345", "MergeField=Röda rummet", "MergeField=Roman", "MergeField=12:34:56",
      "MergeField=2 av 3", "MergeField=audioNcc", "MergeField=Daisy 2.02", "MergeField=2023-01-02",
      "MergeField=Åsa Öberg", "MergeField=Stockholm på 1870-talet", "MergeField=sv",
      "MergeField=", "MergeField=JNB", "MergeField=Strindberg, August",
      "MergeField=" + books + "BOOK.rmf", "MergeField=" + books, "MergeField=Lund",
      "MergeField=Malmö stadsbibliotek", "MergeField=Talbok"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

TEST_F(Primera, ALineBreakInAFolderNameCannotAddRequestLines) {
  auto producer = Make("Lund\r\nImageFile=evil.iso\nCopies=99");
  Run(producer, {{1000, "+.DON"}});
  const std::string bytes = ReadFileBytes(Job(".JRQ"));
  size_t lines = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 28u);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 28);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 28);
  EXPECT_EQ(bytes.find("\r\nImageFile=evil"), std::string::npos);
  EXPECT_EQ(bytes.find("\r\nCopies=99"), std::string::npos);
  EXPECT_NE(bytes.find("MergeField=Lund  ImageFile=evil.iso Copies=99\r\n"), std::string::npos) << bytes;
}

namespace {

struct TJobCase {
  const char* Name;
  std::vector<TStep> Script;
  bool Succeeds;
  bool Queued;                    // "PTBurnJob have been queued" logged (once)
  bool Processed;                 // "PTBurnJob are beeing processed" logged (once)
  int TimedOut;                   // how often "Job timed out" is logged
  std::vector<std::string> Left;  // the job's files in the job folder at the end
  int64_t EndsAt;                 // when the job ends after the request was written; -1: not checked
};

const TJobCase JobCases[] = {
    {"Succeeds", {{1000, "+.QRJ"}, {2000, "+.INP"}, {2000, "-.QRJ"}, {3000, "+.DON"}, {3000, "-.INP"}},
     true, true, true, 0, {".JRQ"}, 3000},
    {"DoneWithoutQueued", {{1000, "+.DON"}}, true, false, false, 0, {".JRQ"}, 1000},
    {"ErrorAndDoneTogetherSucceed", {{1000, "+.ERR"}, {1000, "+.DON"}}, true, false, false, 0, {".ERR", ".JRQ"}, 1000},
    {"ErrorFails", {{1000, "+.INP"}, {2000, "-.INP"}, {2000, "+.ERR"}}, false, false, true, 0, {".ERR", ".JRQ"}, 2000},
    {"InProcessAt59MinutesTimesOutAtTheHour", {{500, "+.QRJ"}, {59 * Minute, "-.QRJ"}, {59 * Minute, "+.INP"}},
     false, true, true, 1, {".JRQ", ".timeout"}, 60 * Minute},
    {"SummerTimeEndingDoesNotTimeOut", {{1000, "+.INP"}, {2000, "wall+1h"}, {10 * Minute, "+.DON"}},
     true, false, true, 0, {".INP", ".JRQ"}, 10 * Minute},
    {"NoTimeOutBeforeInProcess", {{1000, "+.QRJ"}, {150 * Minute, "stop"}}, false, true, false, 0,
     {".JRQ", ".QRJ"}, 150 * Minute},
    // The next start finds the job done, and burns it no more.
    {"StoppedWhileDoneFailsAndKeepsDone", {{1000, "+.INP"}, {2000, "+.DON"}, {2000, "stop"}},
     false, false, true, 0, {".DON", ".INP", ".JRQ"}, 2000},
};

void PrintTo(const TJobCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class PrimeraJob : public Primera, public ::testing::WithParamInterface<TJobCase> {};

}  // namespace

TEST_P(PrimeraJob, FollowsTheStatusFilesToTheEnd) {
  const auto& c = GetParam();
  auto producer = Make();
  const std::string work = FFolder / "Work/" + producer->JobNo();
  std::vector<TStep> script = c.Script;
  script.insert(script.begin(), {0, "simulate"});
  Run(producer, script);

  EXPECT_EQ(FSimulateError, "TPrimeraThread: Can't set property SimulateBurn while thread is running.");
  EXPECT_EQ(JobFiles(), Names(c.Left));
  if (c.EndsAt >= 0) {
    EXPECT_EQ(Elapsed(), c.EndsAt);
  }
  const std::string request = Job(".JRQ");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "PTBurnJob have been queued=" + request), c.Queued ? 1 : 0);
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "PTBurnJob are beeing processed=" + request), c.Processed ? 1 : 0);
  EXPECT_EQ(FLog.Count(TLogLevel::Error, "Job timed out=" + request), c.TimedOut);
  EXPECT_EQ(FLog.Has(TLogLevel::Information, "Job Succeeded"), c.Succeeds);
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "Job failed"), !c.Succeeds);
  // Only a success lets the book go. A failure keeps it, with the
  // producer's entry, and the work copies go; a stop leaves the job, work
  // copies and all, to the next start.
  const bool stopped = std::any_of(c.Script.begin(), c.Script.end(), [](const TStep& AStep) {
    return AStep.Action == "stop";
  });
  EXPECT_EQ(fs::exists(work + ".iso"), stopped);
  EXPECT_EQ(fs::exists(work + ".btw"), stopped);
  EXPECT_TRUE(fs::is_directory(FFolder / "Work"));
  EXPECT_EQ(Workers(), (c.Succeeds ? std::vector<std::string>{"S1"} : std::vector<std::string>{"S1", "P1"}));
  const TLockFileRecord record = ReadLockFile(FLock);
  const TJobRecord* job = record.Job("P1");
  ASSERT_TRUE(job);
  EXPECT_EQ(JobStepName(job->Step), c.Succeeds ? "submitted" : stopped ? "submitted" : "ended");
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "it is not produced again until an operator takes it up"),
            !c.Succeeds && !stopped);
  EXPECT_TRUE(producer->Terminated());
}

INSTANTIATE_TEST_SUITE_P(Scripts, PrimeraJob, ::testing::ValuesIn(JobCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(Primera, ATimeOutThatCannotMoveTheFileTriesAgainEveryPass) {
  // ".INP" gone before the hour: nothing to move, so every pass logs again
  // until the job software writes an end file.
  auto producer = Make();
  Run(producer, {{1000, "+.INP"}, {2000, "-.INP"}, {60 * Minute + 1000, "+.ERR"}});
  EXPECT_EQ(FLog.Count(TLogLevel::Error, "Job timed out=" + Job(".JRQ")), 3);
  EXPECT_EQ(JobFiles(), Names({".ERR", ".JRQ"}));
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "Job failed"));
}

TEST_F(Primera, AJobFolderThatCannotBeMadeEndsTheJobWithoutAHook) {
  WriteFileBytes(FFolder.Path() / "drives/c/PTBurnJobs", "a file in the way");
  auto producer = Make();
  const std::string work = FFolder / "Work/" + producer->JobNo();
  Run(producer, {});
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "Produce"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Error, "Job failed"));
  EXPECT_FALSE(fs::exists(work + ".iso"));
  // Kept, and tried again at the source's next cycle: the device never had it.
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), "waiting");
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "did not reach its device"));
}
