// The thread base: the settings it takes from its "Sources" entry, its data
// module's life, the process cycle, and the lock file's entries, also under
// many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HalvoraThreadUnit.h"
#include "LogCapture.h"
#include "ManagerThreadUnit.h"
#include "ProcessThreadUnit.h"
#include "QTK.Exception.h"
#include "ServiceFolder.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadFileBytes;
using halvora::test::TCaptureLogTarget;
using halvora::test::TScopedLogCapture;
using halvora::test::TServiceFolder;
using qtk::TLogLevel;

namespace {

class TTestThread : public THalvoraThread {
 public:
  using THalvoraThread::DataModuleAssigned;
  using THalvoraThread::THalvoraThread;
};

// Runs one check, then ends; notes where its data module went.
class TOnceProcess : public TProcessThread {
 public:
  using TProcessThread::TProcessThread;
  std::atomic<int> Checks{0};
  std::atomic<bool> HadModuleInCheck{false};
  std::atomic<bool> ModuleFreedOnOwnThread{false};

  void Check() override {
    TProcessThread::Check();
    ++Checks;
    HadModuleInCheck = DataModuleAssigned();
    FOwnThread = std::this_thread::get_id();
    Terminate();
  }

 protected:
  void DoDestroyThread() override {
    TProcessThread::DoDestroyThread();
    ModuleFreedOnOwnThread = !DataModuleAssigned() && std::this_thread::get_id() == FOwnThread;
  }

 private:
  std::thread::id FOwnThread;
};

// Keeps its own entry in a shared lock file while it adds and removes a
// second one many times.
class TLockingProcess : public TProcessThread {
 public:
  TLockingProcess(TManagerThread* AManager, const std::string& ASourceId, std::string ALockFile, int AIndex)
      : TProcessThread(AManager, ASourceId), FLockFile(std::move(ALockFile)), FIndex(AIndex) {}
  static std::shared_ptr<TLockingProcess> Create(const std::string& ALockFile, int AIndex) {
    return CreateHalvoraThread<TLockingProcess>(nullptr, "S1", ALockFile, AIndex);
  }

  void Check() override {
    const std::string index = std::to_string(FIndex);
    AddToLockFile(FLockFile, "Keep" + index);
    for (int round = 0; round < 10; ++round) {
      AddToLockFile(FLockFile, "Pass" + index);
      RemoveFromLockFile(FLockFile, "Pass" + index);
    }
    Terminate();
  }

 private:
  std::string FLockFile;
  int FIndex;
};

class HalvoraThread : public ::testing::Test {
 protected:
  void WriteSources(const std::string& AEntry) {
    FFolder.WriteConfig(TJsonObject::parse(R"({"halvora": {"Library Name": "Malmö stadsbibliotek",
        "Department Name": "Talboksavdelningen"}, "Sources": {"S1": )" + AEntry + "}}"));
  }

  // The payloads from the first line equal to AFrom on.
  std::vector<std::string> LinesFrom(const std::string& AFrom) const {
    const std::vector<std::string> all = FLog.PayLoads();
    const auto it = std::find(all.begin(), all.end(), AFrom);
    return std::vector<std::string>(it, all.end());
  }

  TServiceFolder FFolder;
  TScopedLogCapture FCapture;
  TCaptureLogTarget& FLog = FCapture.Target();
  std::string FLockFile = FFolder.BooksFolder() + "/BOOK.processing";
};

}  // namespace

TEST_F(HalvoraThread, TakesAndLogsTheSettingsOfItsSourcesEntry) {
  const struct {
    const char* Entry;
    const char* Id;
    const char* Name;
    const char* Active;
    int32_t Delay;
    uint32_t Interval;
  } cases[] = {
      {R"({"Name": "Böcker", "Active": true, "Startup Delay": 3, "Check Interval": 45})", "S1", "Böcker", "-1", 3000,
       45000},
      {R"({"Name": "Böcker", "Active": false, "Check Interval": 0})", "S1", "Böcker", "0", 0, 30000},
      {R"({})", "S1", "", "0", 0, 30000},
      // A process is made with an id that is no "Sources" entry.
      {R"({"Name": "Böcker", "Active": true, "Startup Delay": 3, "Check Interval": 45})", "C1", "", "0", 0, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Id) + " " + c.Entry);
    WriteSources(c.Entry);
    const size_t before = FLog.PayLoads().size();
    auto thread = THalvoraThread::Create<TTestThread>(nullptr, c.Id);
    EXPECT_TRUE(thread->Suspended());
    EXPECT_EQ(thread->SourceId(), c.Id);
    EXPECT_EQ(thread->Active(), std::string(c.Active) == "-1");
    EXPECT_EQ(thread->StartupDelay(), c.Delay);
    EXPECT_EQ(thread->IntervalMilliSecs(), c.Interval);
    EXPECT_EQ(thread->LibraryName(), "Malmö stadsbibliotek");
    EXPECT_EQ(thread->DepartmentName(), "Talboksavdelningen");

    std::vector<std::string> lines = FLog.PayLoads();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "+Enter method Create of class TTestThread");
    EXPECT_EQ(lines.back(), "-Exit method Create of class TTestThread - Create");
    // The data module is made first (DoCreateThread), then the five lines.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_NE(std::find_if(lines.begin(), lines.end() - 6,
                           [](const std::string& l) { return l.starts_with("Database Library FileName"); }),
              lines.end() - 6);
    const std::vector<std::string> settings(lines.end() - 6, lines.end() - 1);
    EXPECT_EQ(settings, (std::vector<std::string>{"SourceId = " + std::string(c.Id), "Name = " + std::string(c.Name),
                                                  "Active = " + std::string(c.Active),
                                                  "Startup Delay = " + std::to_string(c.Delay),
                                                  "Check Interval = " + std::to_string(c.Interval)}));
  }
}

TEST_F(HalvoraThread, AnUnreadableConfigurationLeavesNoThread) {
  FFolder.WriteConfigText("{ not json");
  try {
    THalvoraThread::Create<TTestThread>(nullptr, "S1");
    FAIL() << "a thread was made";
  } catch (const qtk::Exception& e) {
    EXPECT_EQ(e.Message(), "Misslyckades hämta inställningarna");
  }
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod, "+Enter method Create of class TTestThread"), 1);
  EXPECT_EQ(FLog.Count(TLogLevel::ExitMethod, "-Exit method Create of class TTestThread - Create"), 1);
  EXPECT_FALSE(FLog.Has(TLogLevel::Information, "SourceId = "));
}

TEST_F(HalvoraThread, DataModuleIsMadeByTheCreatorAndFreedByTheThreadItself) {
  WriteSources(R"({"Active": true, "Check Interval": 1})");
  auto process = THalvoraThread::Create<TOnceProcess>(nullptr, "S1");
  EXPECT_TRUE(std::filesystem::exists(FFolder.DatabaseFile())) << "the module opened the database on creation";
  process->StartThread();
  ASSERT_TRUE(process->WaitFor(5000));
  EXPECT_EQ(process->Checks, 1) << "a process cycle is one Check";
  EXPECT_TRUE(process->HadModuleInCheck);
  EXPECT_TRUE(process->ModuleFreedOnOwnThread);
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod, "+Enter method DoDestroyThread of class TOnceProcess"), 1);
  EXPECT_EQ(FLog.Count(TLogLevel::ExitMethod, "-Exit method DoDestroyThread of class TOnceProcess - DoDestroyThread"),
            1);
}

TEST_F(HalvoraThread, ATargetThatFailsOnExitLinesEndsNeitherTheThreadNorTheProgram) {
  WriteSources(R"({"Active": true, "Check Interval": 1})");
  halvora::test::TScopedLogTarget failing(std::make_shared<halvora::test::TFailingLogTarget>(TLogLevel::ExitMethod));
  auto process = THalvoraThread::Create<TOnceProcess>(nullptr, "S1");
  process->StartThread();
  ASSERT_TRUE(process->WaitFor(5000));
  EXPECT_EQ(process->Checks, 1);
  EXPECT_TRUE(process->ModuleFreedOnOwnThread);
  EXPECT_FALSE(process->FatalException());
  // The targets before the failing one got the exit lines.
  EXPECT_EQ(FLog.Count(TLogLevel::ExitMethod, "-Exit method Create of class TOnceProcess - Create"), 1);
  EXPECT_EQ(FLog.Count(TLogLevel::ExitMethod, "-Exit method DoDestroyThread of class TOnceProcess - DoDestroyThread"),
            1);
}

TEST_F(HalvoraThread, LockFileEntriesAreAddedAndRemovedOneByOne) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  thread->AddToLockFile(FLockFile, "P1");
  // An entry added at exactly midnight carries the date alone.
  FFolder.Clock().Advance(((13 * 60 + 39) * 60 + 30) * 1000);
  thread->AddToLockFile(FLockFile, "P2");
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nP1=2024-05-01 10:20:30\r\nP2=2024-05-02\r\n");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Add lock entry: TTestThread"), 2);
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod, "+Enter method of class TTestThread"), 2) << "the AddToLockFile trace";

  thread->RemoveFromLockFile(FLockFile, "P1");
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nP2=2024-05-02\r\n");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Remove lock entry: TTestThread"), 1);
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId"));

  thread->RemoveFromLockFile(FLockFile, "p1");
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nP2=2024-05-02\r\n");
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 1);

  thread->RemoveFromLockFile(FLockFile, "p2");
  EXPECT_TRUE(LockFileWorkers(FLockFile).empty()) << "names compare without regard to case";
}

TEST_F(HalvoraThread, TheHandOverAndTheJobsAreReadBackOnlyInTheFormsTheServiceWrites) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string guid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  thread->AddToLockFile(FLockFile, "S1", HandOverEntries("S1", "C12345", guid));
  thread->AddToLockFile(FLockFile, "P1", {JobEntry("P1", {job, TJobStep::Made})});
  platform::WriteIniStrings(FLockFile, {JobEntry("P1", {job, TJobStep::Submitted})});
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nS1=2024-05-01 10:20:30\r\nP1=2024-05-01 10:20:30\r\n"
                                      "[Handover]\r\nSource=S1\r\nFrom=C12345\r\nTo=" + guid + "\r\n"
                                      "[Jobs]\r\nP1=" + job + ",submitted\r\n");
  TLockFileRecord record = ReadLockFile(FLockFile);
  EXPECT_EQ(record.Workers.Entries.size(), 2u);
  EXPECT_TRUE(record.HasWorker("s1"));
  EXPECT_EQ(record.Source + " " + record.From + " " + record.To, "S1 C12345 " + guid);
  ASSERT_TRUE(record.Job("p1"));
  EXPECT_EQ(record.Job("p1")->JobNo, job);
  EXPECT_EQ(record.Job("p1")->Step, TJobStep::Submitted);
  EXPECT_FALSE(record.Job("P2"));

  // The books folder is a desktop user's: what would lead a path elsewhere
  // is not read as a record.
  const struct {
    const char* Section;
    const char* Key;
    std::string Value;
    bool Read;
  } cases[] = {
      {"Jobs", "P2", job + ",made", true},
      {"Jobs", "P3", job + ",burnt", false},
      {"Jobs", "P4", "../../etc/cron.d/x,made", false},
      {"Jobs", "P5", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B,made", false},
      {"Handover", "From", "../C12345", false},
      {"Handover", "From", "..", false},
      {"Handover", "To", "3f2504e0-4f89-41d3-9a0c-0305e82c3301", false},
      {"Handover", "To", "../" + guid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    std::filesystem::remove(FLockFile);
    thread->AddToLockFile(FLockFile, "S1", HandOverEntries("S1", "C12345", guid));
    platform::WriteIniString(FLockFile, c.Section, c.Key, c.Value);
    record = ReadLockFile(FLockFile);
    const bool read = std::string(c.Section) == "Jobs" ? record.Job(c.Key) != nullptr
                                                       : !record.Source.empty() && !record.From.empty() && !record.To.empty();
    EXPECT_EQ(read, c.Read);
  }
}

TEST_F(HalvoraThread, RemovingFromAMissingLockFileCreatesNothing) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  thread->RemoveFromLockFile(FLockFile, "P1");
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 1);
  EXPECT_FALSE(std::filesystem::exists(FLockFile));
  EXPECT_TRUE(LockFileWorkers(FLockFile).empty());
}

TEST_F(HalvoraThread, AnUnreadableLockFileNeverCountsAsOneWithoutWorkers) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  // A name that exists but cannot be read as a file (as root too).
  std::filesystem::create_directory(FLockFile);
  EXPECT_THROW(LockFileWorkers(FLockFile), platform::IniFileError);
  EXPECT_THROW(thread->AddToLockFile(FLockFile, "P1"), platform::IniFileError);
  thread->RemoveFromLockFile(FLockFile, "P1");
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId doesn't exists")) << "not taken for a missing entry";
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "Exception Class: IniFileError - RemoveFromLockFile ("));
  EXPECT_TRUE(std::filesystem::is_directory(FLockFile));
}

TEST_F(HalvoraThread, ManyThreadsOnOneLockFileLoseNoEntry) {
  WriteSources(R"({"Check Interval": 1})");
  std::vector<std::shared_ptr<TLockingProcess>> threads;
  for (int i = 0; i < 8; ++i) threads.push_back(TLockingProcess::Create(FLockFile, i));
  for (const auto& t : threads) t->StartThread();
  for (const auto& t : threads) ASSERT_TRUE(t->WaitFor(20000));

  std::vector<std::string> keys = halvora::test::WorkerIds(FLockFile);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Keep0", "Keep1", "Keep2", "Keep3", "Keep4", "Keep5", "Keep6", "Keep7"}));
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId doesn't exists")) << "every removal found its own entry";
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Exception Class"));
}

TEST_F(HalvoraThread, CreateFitsTheManagersChildTypes) {
  const TChildThreadFactory factory = &THalvoraThread::Create<TOnceProcess>;
  const TBasicThreadPtr thread = factory(nullptr, "C1");
  ASSERT_NE(dynamic_cast<TOnceProcess*>(thread.get()), nullptr);
  EXPECT_EQ(thread->IntervalMilliSecs(), 30000u);
}
