// The thread base: the settings it takes from its "Sources" entry, its data
// module's life and the process cycle.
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

using namespace halvora;
using halvora::test::TCaptureLogTarget;
using halvora::test::TScopedLogCapture;
using halvora::test::TServiceFolder;
using qtk::TLogLevel;

namespace {

// Inherits the base constructors so that Create<TTestThread> can build it, and makes the protected
// DataModuleAssigned public for the checks; it adds no behaviour of its own.
class TTestThread : public THalvoraThread {
 public:
  using THalvoraThread::DataModuleAssigned;
  using THalvoraThread::THalvoraThread;
};

// Runs one check, then ends; notes where its data module went.
class TOnceProcess : public TProcessThread {
 public:
  using TProcessThread::TProcessThread;
  // These are written on the process thread and read by the test thread after WaitFor, so they are
  // atomic.
  std::atomic<int> Checks{0};
  std::atomic<bool> HadModuleInCheck{false};
  std::atomic<bool> ModuleFreedOnOwnThread{false};

  // The base Check runs first, then the count goes up and the module's presence is noted. The
  // running thread's id is stored for DoDestroyThread to compare against. Terminate makes this
  // single Check the whole cycle.
  void Check() override {
    TProcessThread::Check();
    ++Checks;
    HadModuleInCheck = DataModuleAssigned();
    FOwnThread = std::this_thread::get_id();
    Terminate();
  }

 protected:
  // Runs after the base has torn down. If Check never ran, FOwnThread holds the default id, which
  // matches no running thread, so the flag stays false.
  void DoDestroyThread() override {
    TProcessThread::DoDestroyThread();
    ModuleFreedOnOwnThread = !DataModuleAssigned() && std::this_thread::get_id() == FOwnThread;
  }

 private:
  std::thread::id FOwnThread;
};

class HalvoraThread : public ::testing::Test {
 protected:
  // AEntry is spliced in as raw JSON text and becomes the value of "Sources"."S1", so it must be a
  // complete JSON object; otherwise parse throws.
  void WriteSources(const std::string& AEntry) {
    FFolder.WriteConfig(TJsonObject::parse(R"({"halvora": {"Library Name": "Malmö stadsbibliotek",
        "Department Name": "Talboksavdelningen"}, "Sources": {"S1": )" + AEntry + "}}"));
  }

  // The payloads from the first line equal to AFrom on.
  std::vector<std::string> LinesFrom(const std::string& AFrom) const {
    // If no line equals AFrom, find returns end and the result is empty.
    const std::vector<std::string> all = FLog.PayLoads();
    const auto it = std::find(all.begin(), all.end(), AFrom);
    return std::vector<std::string>(it, all.end());
  }

  TServiceFolder FFolder;
  TScopedLogCapture FCapture;
  // This binds to FCapture's target. It is declared after FCapture, so member order guarantees
  // that FCapture is built first.
  TCaptureLogTarget& FLog = FCapture.Target();
};

}  // namespace

TEST_F(HalvoraThread, TakesAndLogsTheSettingsOfItsSourcesEntry) {
  // Seconds in the entry become milliseconds. For example, "Startup Delay": 3 gives 3000 and
  // "Check Interval": 45 gives 45000. A missing or zero interval falls back to 30000, and a
  // missing delay to 0. Active is the logged text: "-1" for true, "0" for false. An id with no
  // "Sources" entry ("C1") gets every default and an empty name.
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
    // The capture keeps every line across loop turns, so only the lines after this count belong to
    // the current case.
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
    // The last six lines are the five settings plus the exit line. The module's database line must
    // come somewhere before them.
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

// Create throws before any setting is logged, yet its enter and exit lines still appear exactly
// once.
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
  // The database exists before StartThread, so the module is made on the creating thread.
  EXPECT_TRUE(std::filesystem::exists(FFolder.DatabaseFile())) << "the module opened the database on creation";
  process->StartThread();
  // WaitFor gives true only if the thread ends within 5000 ms.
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
  // The failing target refuses exit lines. FLog's target was installed first, so it still receives
  // them.
  halvora::test::TScopedLogTarget failing(std::make_shared<halvora::test::TFailingLogTarget>(TLogLevel::ExitMethod));
  auto process = THalvoraThread::Create<TOnceProcess>(nullptr, "S1");
  process->StartThread();
  ASSERT_TRUE(process->WaitFor(5000));
  EXPECT_EQ(process->Checks, 1);
  EXPECT_TRUE(process->ModuleFreedOnOwnThread);
  // A throwing log target must not be recorded as the thread's fatal exception.
  EXPECT_FALSE(process->FatalException());
  // The targets before the failing one got the exit lines.
  EXPECT_EQ(FLog.Count(TLogLevel::ExitMethod, "-Exit method Create of class TOnceProcess - Create"), 1);
  EXPECT_EQ(FLog.Count(TLogLevel::ExitMethod, "-Exit method DoDestroyThread of class TOnceProcess - DoDestroyThread"),
            1);
}

TEST_F(HalvoraThread, CreateFitsTheManagersChildTypes) {
  // Create<TOnceProcess> has to convert to the manager's factory type. Its "C1" id has no
  // "Sources" entry, so the default interval of 30000 applies.
  const TChildThreadFactory factory = &THalvoraThread::Create<TOnceProcess>;
  const TBasicThreadPtr thread = factory(nullptr, "C1");
  ASSERT_NE(dynamic_cast<TOnceProcess*>(thread.get()), nullptr);
  EXPECT_EQ(thread->IntervalMilliSecs(), 30000u);
}
