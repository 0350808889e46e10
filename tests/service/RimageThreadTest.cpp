// The producer for the disc production system, run for real against the
// simulated vendor library (tests/fakes/rimage) on the service folder's fake
// clock, so that the pauses between polls and between merge-file attempts
// pass at once. Each test starts without a process-wide binding.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeRimage.h"
#include "LockFileUnit.h"
#include "LogCapture.h"
#include "QTK.Enums.h"
#include "QTK.Format.h"
#include "QTK.Misc.h"
#include "QTK.Windows.h"
#include "RimageThreadUnit.h"
#include "ServiceFolder.h"
#include "TestEnv.h"
#include "codepage/Codepage.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadLockFile;
using halvora::test::ReadLockFileWorkers;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::TFakeRimage;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

// A producer whose merge-file write the test replaces: OnWrite runs in its
// place and returns whether the real write follows.
class TTestRimageThread : public TRimageThread {
 public:
  using TRimageThread::TRimageThread;
  std::function<bool(TTestRimageThread&)> OnWrite;  // set before the start
  int Writes = 0;                                   // read after the end

 protected:
  void WriteMergeFile() override {
    ++Writes;
    if (!OnWrite || OnWrite(*this)) TRimageThread::WriteMergeFile();
  }
};

const char* const BookRMF =
    "[MergeMetaData]\r\n"
    "dc:identifier=C12345\r\n"
    "dc:title=Röda rummet\r\n"
    "ncc:setInfo=2 of 3\r\n"
    "ncc:narrator=Åsa Öberg\r\n"
    "dc:creator=Strindberg, August\r\n";

class RimageProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProducerTypes().Find(RimageProducerTypeId)) RegisterRimageProducerType();
    ResetRimageApi();
    FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
    WriteFileBytes(FFolder / "label.btw", "LABEL");
    WriteConfig({{"P1", Entry(TFakeRimage::Library(), "rimage-host")}});
    // A locked book in the books folder's sub-folder Lund, as the source
    // hands it over.
    WriteFileBytes(FRMF, BookRMF);
    WriteFileBytes(FISO, "ISO IMAGE");
    platform::WriteIniString(FLock, "Workers", "S1", "2024-05-01 10:00:00");
  }
  void TearDown() override { ResetRimageApi(); }

  // A producer entry with its library and host, its work folder Work/ and
  // its label template label.btw (ALabel in its place when given).
  std::string Entry(const std::string& ADLL, const std::string& AHost, const std::string& ALabel = "") const {
    return R"({"Active": true, "Type": ")" + std::string(RimageProducerTypeId) + R"(", "Work Folder": ")" +
           FFolder / "Work" + R"(", "Label File": ")" + (ALabel.empty() ? FFolder / "label.btw" : ALabel) +
           R"(", "Rimage DLL 64bit": ")" + ADLL + R"(", "Host": ")" + AHost + R"("})";
  }
  void WriteConfig(const std::vector<std::pair<std::string, std::string>>& AEntries) {
    std::string producers;
    for (const auto& [id, entry] : AEntries) producers += (producers.empty() ? "\"" : ", \"") + id + "\": " + entry;
    FFolder.WriteConfig(TJsonObject::parse(R"({"halvora": {"Library Name": "Malmö stadsbibliotek",
        "Department Name": "Talbok"}, "Sources": {"S1": {"Active": true, "Check Interval": 1}},
        "Producers": {)" + producers + "}}"));
  }

  // The producer AId for the book. Any thread.
  std::shared_ptr<TTestRimageThread> Make(const std::string& AId = "P1", int32_t ACopies = 3) {
    qtk::TValueListClass params;
    params.AddValue("RMFFileName", FRMF);
    params.AddValue("ISOFileName", FISO);
    params.AddValue("LockFileName", FLock);
    params.AddValue("Copies", ACopies);
    params.AddValue("MediaType", "CDR");
    return TProducerThread::Create<TTestRimageThread>(nullptr, AId, "S1", params, halvora::test::BookOf(params));
  }

  // The message of what making the producer raises; "" when it is made.
  std::string MakeFailure(const std::string& AId = "P1") {
    try {
      Make(AId);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  static void Run(const std::shared_ptr<TTestRimageThread>& AProducer) {
    AProducer->StartThread();
    ASSERT_TRUE(AProducer->WaitFor(20000));
  }

  std::vector<std::string> Workers() const { return halvora::test::WorkerIds(FLock); }
  std::string Work(const TProducerThread& AProducer, const std::string& AName) const {
    return FFolder / "Work/" + AProducer.JobNo() + "/" + AName;
  }
  int Count(TLogLevel ALevel, const std::string& APayLoad) const { return FLog.Count(ALevel, APayLoad); }

  TServiceFolder FFolder;
  halvora::test::TScopedEnv FEnv;
  TFakeRimage FFake{FFolder.Path()};
  halvora::test::TScopedLogCapture FCapture;
  halvora::test::TCaptureLogTarget& FLog = FCapture.Target();
  const std::string FRMF = FFolder.BooksFolder() + "/Lund/BOOK.rmf";
  const std::string FISO = FFolder.BooksFolder() + "/Lund/BOOK.iso";
  const std::string FLock = FFolder.BooksFolder() + "/Lund/BOOK.processing";
};

}  // namespace

// ---- a job from start to end ----

TEST_F(RimageProducer, ACompletedJobGetsTheWorkCopiesAndTheMergeFileAndCleansUpThreeTimes) {
  auto producer = Make();
  EXPECT_FALSE(ProducerTypes().Find("{ec781d69-e288-42b9-9f0d-da8c5b8ef80b}"));
  EXPECT_EQ(producer->RimageDLL(), TFakeRimage::Library());
  EXPECT_EQ(producer->Host(), "rimage-host");
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
  Run(producer);

  const auto connects = FFake.Calls("RimageConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["app"], "HALVORA-" + qtk::ComputerName());
  EXPECT_EQ(connects[0]["host"], "rimage-host");

  const auto jobs = FFake.Calls("RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u);
  const std::string mergeFile = Work(*producer, "labelfile.mrg");
  EXPECT_EQ(producer->MergeFile(), mergeFile);
  EXPECT_EQ(jobs[0]["conn"], "ok");
  EXPECT_EQ(jobs[0]["iso"], Work(*producer, producer->JobNo() + ".iso"));
  EXPECT_EQ(jobs[0]["label"], Work(*producer, producer->JobNo() + ".btw"));
  EXPECT_EQ(jobs[0]["merge"], mergeFile);
  EXPECT_EQ(jobs[0]["copies"], "3");
  EXPECT_EQ(jobs[0]["media"], "CDR");
  EXPECT_EQ(jobs[0]["verify"], "0");
  EXPECT_EQ(jobs[0]["speed"], "0");
  EXPECT_EQ(jobs[0]["exists"], "iso label merge") << "the job is made while its three files are there";

  // The merge file: a line of names and Copies + 1 lines of values, in
  // Windows-1252 with CR LF.
  const std::string names =
      "\"C-nr\", \"Titel\", \"\xC4rende\", \"Tid\", \"Set\", \"Mediatyp\", \"Format\", \"Revisionsdatum\", "
      "\"Uppl\xE4sare\", \"Beskrivning\", \"Spr\xE5k\", \"Datum\", \"F\xF6rl\xE4ggare\", \"F\xF6rfattare\", "
      "\"K\xE4llfilnamn\", \"K\xE4llmapp\", \"Filial\", \"Biblioteket\", \"Avdelning\"\r\n";
  const std::string books = platform::Utf8ToAnsi(FFolder.BooksFolder() + "/Lund/");
  const std::string values =
      "\"C12345\", \"R\xF6" "da rummet\", \"\", \"\", \"2 av 3\", \"\", \"\", \"\", \"\xC5sa \xD6" "berg\", \"\", "
      "\"\", \"\", \"\", \"Strindberg, August\", \"" + books + "BOOK.rmf\", \"" + books +
      "\", \"Lund\", \"Malm\xF6 stadsbibliotek\", \"Talbok\"\r\n";
  EXPECT_EQ(ReadFileBytes(mergeFile), names + values + values + values + values);

  // Cleaned up at the final status, by JobSucceeded and by the run: the
  // work copies go, the merge file stays; the entry goes with JobSucceeded,
  // and the two removals after it find none.
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});
  EXPECT_FALSE(fs::exists(Work(*producer, producer->JobNo() + ".iso")));
  EXPECT_FALSE(fs::exists(Work(*producer, producer->JobNo() + ".btw")));
  EXPECT_TRUE(fs::exists(mergeFile));
  EXPECT_EQ(Count(TLogLevel::Information, "Remove lock entry: TTestRimageThread"), 3);
  EXPECT_EQ(Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 2);

  for (const std::string& line : {"Rimage DLL=" + TFakeRimage::Library(), std::string("Init Rimage API"),
                                 "Creating merge file " + mergeFile, std::string("Job Type=ISO"),
                                 std::string("Job Succeeded"), std::string("Job Result=0")})
    EXPECT_EQ(Count(TLogLevel::Information, line), 1) << line;
  EXPECT_FALSE(FLog.Has(TLogLevel::Error, "Job failed"));
  EXPECT_FALSE(FLog.Contains("Creating merge file failed"));
}

namespace {

struct TOutcomeCase {
  const char* Name;
  const char* Script;
  int Result;          // "Job Result"
  bool Failed;         // "Job failed" (JobFailed) logged
  bool Polled;         // the job reached the poll loop
  const char* Step;    // the job's step in the lock file at the end
};

// Whatever the server or its library answers is the device's answer: the
// job is left for an operator, not submitted again at every cycle, whether
// the server had it, refused it or the library made no job of it.
const TOutcomeCase OutcomeCases[] = {
    {"Failed", "status 7001 40 Burning\nstatus 7006 0 Drive error\n", 1, true, true, "ended"},
    {"Cancelled", "status 7005 0\n", 2, true, true, "ended"},
    {"SubmissionRefused", "submit 12\n", 1, false, false, "ended"},
    {"NoJob", "create null\n", 3, false, false, "ended"},
};

void PrintTo(const TOutcomeCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class RimageOutcome : public RimageProducer, public ::testing::WithParamInterface<TOutcomeCase> {};

}  // namespace

TEST_P(RimageOutcome, EndsInTheHookOfTheResult) {
  const auto& c = GetParam();
  FFake.Script(c.Script);
  auto producer = Make();
  Run(producer);

  EXPECT_EQ(Count(TLogLevel::Information, "Job Result=" + std::to_string(c.Result)), 1);
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "Job failed"), c.Failed);
  EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
  EXPECT_EQ(FFake.Calls("RimageGetStatus").empty(), !c.Polled);
  // Either way the book is kept with the lock entry, and the work copies
  // are gone once the run has ended.
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), c.Step);
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "The book " + FRMF + " is kept in the books folder"));
  EXPECT_FALSE(fs::exists(Work(*producer, producer->JobNo() + ".iso")));
  EXPECT_FALSE(FLog.Contains("Remove lock entry"));
}

INSTANTIATE_TEST_SUITE_P(Results, RimageOutcome, ::testing::ValuesIn(OutcomeCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(RimageProducer, AnErrorInTheJobCallFailsTheJobWithItsCode) {
  auto producer = Make();
  ResetRimageApi();  // as if the binding were gone: the run's call raises
  Run(producer);
  EXPECT_TRUE(FLog.Has(TLogLevel::Warning, "Production reported error: The Rimage API is not set up "));
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "Job failed"));
  EXPECT_EQ(Count(TLogLevel::Information, "Job Result=1"), 1);
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
}

// A stop cancels the job at its next poll. A job that the server then
// cancelled is gone from it, and the next start makes it anew; one whose
// cancel failed may still burn, and is left as a kill would leave it.
TEST_F(RimageProducer, AStopDuringTheJobCancelsItAtTheNextPoll) {
  const struct {
    const char* Name;
    const char* Cancel;
    const char* Step;
    bool WorkCopiesGo;
    const char* Logged;
  } cases[] = {
      {"cancelled", "cancel 0\n", "recorded", true, "the next start produces it again from the start"},
      {"cancel refused", "cancel 5\n", "submitted", false, "the next start takes the job up again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FLog.Clear();
    fs::remove(FLock);
    platform::WriteIniString(FLock, "Workers", "S1", "2024-05-01 10:00:00");
    FFake.Script(std::string("status 7001 10 Burning\n") + c.Cancel);
    auto producer = Make();
    const size_t polled = FFake.Calls("RimageGetStatus").size();
    const size_t cancelled = FFake.Calls("RimageCancelJob").size();
    producer->StartThread();
    ASSERT_TRUE(halvora::test::WaitUntil([&] { return FFake.Calls("RimageGetStatus").size() > polled; }, 10s));
    producer->Terminate();
    ASSERT_TRUE(producer->WaitFor(20000));

    EXPECT_EQ(FFake.Calls("RimageCancelJob").size(), cancelled + 1);
    EXPECT_EQ(Count(TLogLevel::Information, "Job Result=1"), 1);
    EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"})) << "the book stays";
    EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), c.Step);
    EXPECT_EQ(fs::exists(Work(*producer, producer->JobNo() + ".iso")), !c.WorkCopiesGo);
    EXPECT_TRUE(FLog.Contains(c.Logged));
    EXPECT_EQ(FLog.Has(TLogLevel::Error, "Job failed"), !c.WorkCopiesGo);
  }
}

// ---- Prepare ----

// A merge file that would outgrow the bound makes no job: the book stays for
// an operator, as for a number of copies out of range, and nothing is
// written; up to the bound the job runs.
TEST_F(RimageProducer, AMergeFileLargerThanTheBoundMakesNoJob) {
  const std::string title(50000, 't');
  WriteFileBytes(FRMF, "[MergeMetaData]\r\ndc:identifier=C1\r\ndc:title=" + title + "\r\n[DDP]\r\ncopies=9999\r\n");
  auto producer = Make("P1", 9999);
  Run(producer);
  EXPECT_FALSE(fs::exists(Work(*producer, "labelfile.mrg")));
  EXPECT_FALSE(fs::exists(Work(*producer, producer->JobNo() + ".iso"))) << "not even the copy of the image";
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), "ended");
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"})) << "kept for an operator";
  const int64_t bytes = qtk::CsvFileBytes(producer->ReadLabelFields(), 9999);
  EXPECT_GT(bytes, TProducerThread::MaxDeviceFileBytes);
  EXPECT_EQ(Count(TLogLevel::Error, qtk::Format("The book %s is kept in the books folder for an operator: its "
                                                "labelfile.mrg would take %d bytes, more than %d, so P1 makes no job "
                                                "of it",
                                                {FRMF, bytes, TProducerThread::MaxDeviceFileBytes})),
            1);

  // 1000 copies of it are within the bound.
  auto within = Make("P1", 1000);
  Run(within);
  EXPECT_TRUE(fs::exists(Work(*within, "labelfile.mrg")));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Work(*within, "labelfile.mrg"))),
            qtk::CsvFileBytes(within->LabelFileFields(), 1000));
}

TEST_F(RimageProducer, AMissingLabelTemplateStillProducesWithTheWorkLabelName) {
  WriteConfig({{"P1", Entry(TFakeRimage::Library(), "", FFolder / "missing.btw")}});
  auto producer = Make();
  Run(producer);
  EXPECT_TRUE(FLog.Has(TLogLevel::Warning, "Labelfilen saknas " + FFolder / "missing.btw"));
  const auto jobs = FFake.Calls("RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["label"], Work(*producer, producer->JobNo() + ".btw"));
  EXPECT_EQ(jobs[0]["exists"], "iso merge");
  EXPECT_EQ(Count(TLogLevel::Information, "Job Succeeded"), 1);
}

TEST_F(RimageProducer, AnImageThatVanishesAfterTheCopyFailsPrepareAndKeepsTheEntry) {
  auto producer = Make();
  producer->OnWrite = [this](TTestRimageThread&) {
    fs::remove(FISO);
    return true;
  };
  Run(producer);
  EXPECT_TRUE(FLog.Has(TLogLevel::Warning, "ISOfilen saknas " + FISO));
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "- Prepare (ISOfilen saknas" + FISO + ")"));
  EXPECT_TRUE(FFake.Calls("RimageProductionOnlyJob").empty());
  EXPECT_FALSE(FLog.Contains("Job Result"));
  // No server had the job: the entry stays, the work copies go, and the job
  // waits for the source's next cycle.
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
  EXPECT_FALSE(fs::exists(Work(*producer, producer->JobNo() + ".iso")));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), "waiting");
}

TEST_F(RimageProducer, AMergeFileThatNeverAppearsIsTriedElevenTimesTwoSecondsApartAndTheJobRunsOn) {
  auto producer = Make();
  producer->OnWrite = [](TTestRimageThread&) { return false; };
  const int64_t start = FFolder.Clock().MonotonicMilliSeconds();
  Run(producer);
  EXPECT_EQ(producer->Writes, 11);
  EXPECT_EQ(Count(TLogLevel::Information, "Creating merge file failed. Retrying..."), 11);
  EXPECT_EQ(Count(TLogLevel::Error, "Time out trying to create the merge file. Aborting..."), 1);
  EXPECT_GE(FFolder.Clock().MonotonicMilliSeconds() - start, 11 * 2000);
  const auto jobs = FFake.Calls("RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["merge"], Work(*producer, "labelfile.mrg"));
  EXPECT_EQ(jobs[0]["exists"], "iso label");
  EXPECT_EQ(Count(TLogLevel::Information, "Job Result=0"), 1);
}

TEST_F(RimageProducer, AStopDuringTheMergeFileAttemptsEndsPrepareQuietlyAndProducesNothing) {
  auto producer = Make();
  producer->OnWrite = [](TTestRimageThread& AProducer) {
    if (AProducer.Writes == 2) AProducer.Terminate();
    return false;
  };
  Run(producer);
  EXPECT_EQ(producer->Writes, 2);
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Prepare"));
  EXPECT_FALSE(FLog.Contains("Time out trying to create the merge file"));
  EXPECT_FALSE(FLog.Contains("Job Result"));
  EXPECT_TRUE(FFake.Calls("RimageProductionOnlyJob").empty());
  // The run's Cleanup still deletes the work copies, and the entry stays for
  // the next start.
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
  EXPECT_FALSE(fs::exists(Work(*producer, producer->JobNo() + ".iso")));
}

// ---- the library and the one binding ----

TEST_F(RimageProducer, ALibraryNamedByNoFileFallsBackToRimageDllInTheProgramFolder) {
  const std::string fallback = qtk::ApplicationFolder() + "Rimage.dll";
  ASSERT_FALSE(fs::exists(fallback)) << "the tests' program folder must hold no " << fallback;
  fs::create_directories(FFolder / "a folder.dll");
  for (const std::string& dll : {std::string(), std::string("   "), FFolder / "missing.dll", FFolder / "a folder.dll"}) {
    FLog.Clear();
    WriteConfig({{"P1", Entry(dll, "")}});
    EXPECT_EQ(MakeFailure(), "Rimage DLL File doesn't exist: " + fallback) << "'" << dll << "'";
    EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "- Failed to setup Rimage API (Rimage DLL File doesn't exist: " +
                                                   fallback + ")"))
        << dll;
    EXPECT_FALSE(FLog.Contains("Rimage DLL=")) << dll;
  }
  EXPECT_TRUE(FFake.Calls().empty());
  EXPECT_EQ(RimageApi(), nullptr);
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"}) << "no producer, so no entry";
}

TEST_F(RimageProducer, ARelativeLibraryNameLiesInTheProgramFolderNotTheWorkingFolder) {
  const std::string relative = fs::relative(TFakeRimage::Library(), qtk::ApplicationFolder()).string();
  ASSERT_FALSE(fs::exists(relative)) << "the working folder must hold no " << relative;
  WriteConfig({{"P1", Entry(relative, "")}});
  auto producer = Make();
  ASSERT_NE(RimageApi(), nullptr);
  EXPECT_EQ(producer->RimageDLL(), TFakeRimage::Library());
  EXPECT_EQ(FFake.Calls("RimageConnect").size(), 1u);
}

TEST_F(RimageProducer, AsRootALibraryThatOthersMayChangeIsRefusedLikeAMissingOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "hands the library to another user, which needs root";
  const fs::path vendor = FFolder.Path() / "vendor";
  const std::string dll = (vendor / "rimage.so").string();
  struct TCase {
    const char* Name;
    uid_t FileOwner, FolderOwner;
    gid_t FolderGroup;
    mode_t FolderMode;
    std::string Reason;
  };
  const TCase cases[] = {
      {"library of user 65534", 65534, 0, 0, 0755, "the file " + dll + " belongs to user 65534, not to root"},
      {"folder 0775 of group 65534", 0, 0, 65534, 0775, "users other than root may write the folder " + vendor.string()},
      {"folder of user 65534", 0, 65534, 0, 0755, "the folder " + vendor.string() + " belongs to user 65534, not to root"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FLog.Clear();
    fs::remove_all(vendor);
    fs::create_directories(vendor);
    fs::copy_file(TFakeRimage::Library(), dll);
    ASSERT_EQ(::chown(dll.c_str(), c.FileOwner, 0) | ::chown(vendor.c_str(), c.FolderOwner, c.FolderGroup) |
                  ::chmod(vendor.c_str(), c.FolderMode),
              0);
    WriteConfig({{"P1", Entry(dll, "")}});
    const std::string message = "Rimage DLL File is refused: " + dll + ": " + c.Reason;
    EXPECT_EQ(MakeFailure(), message);
    EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "- Failed to setup Rimage API (" + message + ")"));
    EXPECT_FALSE(FLog.Contains("Rimage DLL="));
  }
  EXPECT_TRUE(FFake.Calls().empty()) << "the library was never loaded";
  EXPECT_EQ(RimageApi(), nullptr);
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});
}

TEST_F(RimageProducer, AFailedConnectLeavesNoBindingAndTheNextProducerTriesAgain) {
  FFake.Script("connect null\n");
  EXPECT_EQ(MakeFailure(), "RimageConnect: Failed to connect to a Rimage server");
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "- Failed to setup Rimage API (RimageConnect: Failed to connect"));
  EXPECT_EQ(RimageApi(), nullptr);
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});

  FFake.Script("connect ok\n");
  auto producer = Make();
  EXPECT_NE(RimageApi(), nullptr);
  EXPECT_EQ(FFake.Calls("RimageConnect").size(), 2u);
  Run(producer);
  EXPECT_EQ(Count(TLogLevel::Information, "Job Result=0"), 1);
}

TEST_F(RimageProducer, TheFirstProducerMadeDecidesLibraryAndHostForAll) {
  // P2's own library could not even be used.
  WriteConfig({{"P1", Entry(TFakeRimage::Library(), "alpha")},
               {"P2", Entry(TFakeRimage::Library("RimageCopyJob"), "beta")}});
  auto first = Make("P1");
  auto second = Make("P2");
  EXPECT_EQ(second->Host(), "beta");
  EXPECT_EQ(Count(TLogLevel::Information, "Init Rimage API"), 1);
  const auto connects = FFake.Calls("RimageConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["host"], "alpha");
  EXPECT_EQ(RimageApi()->DLLFileName(), TFakeRimage::Library());

  // Both jobs run on the one connection, at the same time.
  first->StartThread();
  second->StartThread();
  ASSERT_TRUE(first->WaitFor(20000));
  ASSERT_TRUE(second->WaitFor(20000));
  const auto jobs = FFake.Calls("RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["conn"], "ok");
  EXPECT_EQ(jobs[1]["conn"], "ok");
  EXPECT_EQ(Count(TLogLevel::Information, "Job Result=0"), 2);
}

TEST_F(RimageProducer, ProducersMadeOnSeveralThreadsAtOnceShareOneBinding) {
  constexpr int Threads = 4;
  std::vector<std::shared_ptr<TTestRimageThread>> producers(Threads);
  std::latch ready(Threads);
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      producers[i] = Make();
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(FFake.Calls("RimageConnect").size(), 1u);
  EXPECT_EQ(Count(TLogLevel::Information, "Init Rimage API"), 1);
  for (const auto& producer : producers) EXPECT_TRUE(producer);
}

// A job that cannot be recorded as handed to the server is not handed to it:
// a later start could not tell it from one never made, and would burn the
// book twice.
TEST_F(RimageProducer, AJobThatCannotBeRecordedAsSubmittedIsNotSubmitted) {
  auto producer = Make();
  const std::string saved = FLock + ".saved";
  producer->OnWrite = [&](TTestRimageThread&) {
    fs::rename(FLock, saved);
    fs::create_directory(FLock);
    return true;
  };
  producer->StartThread();
  // That it waits for the next cycle cannot be written either: it is tried
  // again at every cycle, until the lock file takes it.
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return FLog.Contains("the record is written again at every cycle"); },
                                       std::chrono::seconds(20)));
  fs::remove(FLock);
  fs::rename(saved, FLock);
  ASSERT_TRUE(producer->WaitFor(20000));

  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "JobSubmitted"));
  EXPECT_TRUE(FFake.Calls("RimageProductionOnlyJob").empty());
  EXPECT_TRUE(FLog.Contains("did not reach its device"));
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"}));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), "waiting") << "in the end";
}
