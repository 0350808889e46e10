// The manager: the dated log file, children from "Sources" and "Processes"
// through the type registry, the exact log lines, and a bounded stop that
// releases ended children outside their end handlers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Enums.h"
#include "LogCapture.h"
#include "ManagerThreadUnit.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"
#include "TestEnv.h"
#include "TestSupport.h"
#include "Wait.h"

using namespace halvora;
using namespace std::chrono_literals;
using halvora::test::TScopedLogCapture;
using halvora::test::PumpUntil;
using halvora::test::TTempFolder;
using halvora::test::WaitUntil;
using qtk::TLogLevel;

namespace {

// A child that cycles every 10 ms until stopped; one built with AStubborn
// ignores the stop until released.
class TFakeChild : public qtk::TBasicThread {
 public:
  // A null AStubborn leaves the cycle empty; a non-null one points at a flag the caller owns and
  // must keep alive for as long as the child may still cycle.
  TFakeChild(TManagerThread* AManager, std::string AId, std::atomic<bool>* AStubborn = nullptr)
      : Manager(AManager), Id(std::move(AId)), FStubborn(AStubborn) {
    SetIntervalMilliSecs(10);
  }
  // The last child destroyed sets the shared flag, so a test reads it only after all its children
  // are gone.
  ~TFakeChild() override { DestroyedOnMain = platform::IsMainThread(); }
  TManagerThread* Manager;
  std::string Id;
  static inline std::atomic<bool> DestroyedOnMain{false};

 protected:
  // While the flag is set, the cycle never returns, in 5 ms sleeps, so the stop cannot end this
  // child until the test clears the flag.
  void DoCycle() override {
    while (FStubborn != nullptr && FStubborn->load()) std::this_thread::sleep_for(5ms);
  }

 private:
  std::atomic<bool>* FStubborn;
};

// A child that runs once and ends by itself, as a producer does.
class TOneShotChild : public qtk::TBasicThread {
 protected:
  // With nothing to do, the thread ends right after it starts, and only the manager's handling of
  // a finished child is left to observe.
  void DoExecute() override {}
};

class ManagerThread : public ::testing::Test {
 protected:
  // Each test reads only the halvora.conf in its own temporary folder; a test that writes none
  // expects "Antal källor=0".
  void SetUp() override { OverrideConfigFileName(FFolder / "halvora.conf"); }
  // The registries outlive a test, so both ids are removed from both of them, covering the two
  // registrations RegisterFakes makes. The manager's "FILE" target is also dropped, so the next
  // test starts clean.
  void TearDown() override {
    for (const char* type : {KVBBooksSourceTypeId, CleanupProcessTypeId}) {
      SourceTypes().Remove(type);
      ProcessTypes().Remove(type);
    }
    qtk::Log()->RemoveLogTarget("FILE");
    OverrideConfigFileName("");
  }

  // Raw bytes are written, so a test can also store text that is not JSON.
  void WriteConfig(const std::string& AJson) { halvora::test::WriteFileBytes(FFolder / "halvora.conf", AJson); }

  // Registers fake children for both types; records what was created.
  void RegisterFakes() {
    // Each factory runs on the manager's thread while the test reads the same vectors, hence the
    // lock around every push.
    const auto make = [this](const char* AKind) {
      return [this, AKind](TManagerThread* AManager, const std::string& AId) {
        auto child = qtk::TBasicThread::CreateThread<TFakeChild>(AManager, AId);
        std::lock_guard<std::mutex> g(FLock);
        FCreated.push_back(std::string(AKind) + ":" + AId);
        // As a process reads the "Sources" entry of its own id.
        const auto entry = ConfigObject(ConfigObject(ReadConfigFile(), "Sources"), AId);
        FIntervals.push_back(CheckIntervalMilliSecs(ConfigInteger(entry, "Check Interval")));
        // Only weak pointers are kept, so the test can see that the manager released a child
        // without itself keeping it alive.
        FChildren.push_back(child);
        return child;
      };
    };
    // A type id counts only in its own registry: "S4", a source with the cleanup type, is reported
    // as not supported.
    SourceTypes().Add(KVBBooksSourceTypeId, make("source"));
    ProcessTypes().Add(CleanupProcessTypeId, make("process"));
  }

  // Runs the manager until it has gone through both sections and its
  // children are created (or ATimeout).
  std::shared_ptr<TManagerThread> StartManager(size_t AChildren = 0, std::chrono::milliseconds ATimeout = 15000ms) {
    // With AChildren at 0, only the "-Exit method AddProcesses" line is awaited. After a timeout
    // the manager is still returned, so the test can stop it.
    auto manager = qtk::TBasicThread::CreateThread<TManagerThread>();
    manager->StartThread();
    if (!PumpUntil(
            [&] {
              return FLog.Target().Has(TLogLevel::ExitMethod, "-Exit method AddProcesses") &&
                     manager->ThreadCount() >= AChildren;
            },
            ATimeout))
      ADD_FAILURE() << "the manager did not get through both sections";
    return manager;
  }

  TTempFolder FFolder;
  TScopedLogCapture FLog;
  std::mutex FLock;
  std::vector<std::string> FCreated;
  std::vector<uint32_t> FIntervals;
  std::vector<std::weak_ptr<TFakeChild>> FChildren;
};

}  // namespace

TEST_F(ManagerThread, EmptyConfigurationCreatesNothingAndWaitsForTheStop) {
  auto clock = std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDateTime(2024, 5, 1, 10, 20, 30, 0));
  qtk::TScopedClock scoped(clock);
  auto manager = StartManager();
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Antal källor=0"), 1);
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Hittade 0 processer"), 1);
  // Ten steps of fake monotonic time gives the manager many chances to end by itself before
  // Finished is checked.
  ASSERT_TRUE(WaitUntil([&] { return clock->MonotonicMilliSeconds() >= 10 * TManagerThread::StepMilliSecs; }, 10s));
  EXPECT_FALSE(manager->Finished()) << "waits until it is told to stop";
  EXPECT_EQ(manager->ThreadCount(), 0u);

  const auto start = std::chrono::steady_clock::now();
  // The stop must return within a second of real time, even though the manager's own waits run on
  // the fake clock.
  manager->StopThread();
  EXPECT_TRUE(manager->Finished());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);

  const std::string log = halvora::test::ReadFileBytes(TManagerThread::LogFileName());
  EXPECT_NE(log.find("Antal källor=0"), std::string::npos);
  EXPECT_NE(log.find("Hittade 0 processer"), std::string::npos);
  const std::string name = TManagerThread::LogFileName();
  // The part up to and including the last '/' is the log's folder, which must be the temporary
  // folder.
  EXPECT_EQ(name.substr(0, name.rfind('/') + 1), FFolder.Path().string() + "/");
  // The date in the name comes from qtk::Now, which reads the fake clock.
  EXPECT_EQ(name.substr(name.rfind('/') + 1), "halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log");
}

TEST_F(ManagerThread, CreatesActiveEntriesOfRegisteredTypesInFileOrder) {
  RegisterFakes();
  WriteConfig(std::string(R"({
    "Sources": {
      "S2": {"Active": false, "Type": ")") + KVBBooksSourceTypeId + R"("},
      "S1": {"Active": true, "Type": ")" + KVBBooksSourceTypeId + R"(", "Check Interval": 45},
      "S3": {"Active": true, "Type": "{1afe31e5-e18c-4fce-ae93-1d378a4d44c5}"},
      "S4": {"Active": true, "Type": ")" + CleanupProcessTypeId + R"("}
    },
    "Processes": {
      "P1": {"Active": false, "Type": ")" + CleanupProcessTypeId + R"("},
      "S1": {"Active": true, "Type": ")" + CleanupProcessTypeId + R"("},
      "P2": {"Active": true, "Type": "{00000000-0000-0000-0000-000000000000}"},
      "P3": {"Active": true, "Type": ")" + CleanupProcessTypeId + R"("}
    }})");
  // S2 and P1 are inactive and S3, S4 and P2 have types no registry holds, which leaves three
  // children, created in the order the file lists them.
  auto manager = StartManager(3);
  ASSERT_EQ(manager->ThreadCount(), 3u);
  {
    std::lock_guard<std::mutex> g(FLock);
    EXPECT_EQ(FCreated, (std::vector<std::string>{"source:S1", "process:S1", "process:P3"}));
    EXPECT_EQ(FIntervals, (std::vector<uint32_t>{45000, 45000, 30000})) << "a process id that is also a source id";
  }
  for (const auto& weak : FChildren) {
    auto child = weak.lock();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Manager, manager.get());
    EXPECT_FALSE(child->Suspended()) << "started by Add";
  }
  const struct {
    TLogLevel level;
    const char* line;
  } lines[] = {
      {TLogLevel::Information, "Antal källor=4"},
      {TLogLevel::Information, "Källan är inte aktiv=S2"},
      {TLogLevel::Information, "Skapar source=S1"},
      {TLogLevel::Warning, "Angiven sourcetyp stöds inte=S3"},
      {TLogLevel::Warning, "Angiven sourcetyp stöds inte=S4"},
      {TLogLevel::Information, "Hittade 4 processer"},
      {TLogLevel::Information, "Processen är inte aktiv P1"},
      {TLogLevel::Information, "Skapar process=S1"},
      {TLogLevel::Information, "Angiven sourcetyp stöds inte=P2"},
      {TLogLevel::Information, "Skapar process=P3"},
  };
  // Each line must appear exactly once. An unsupported source is a warning, while an unsupported
  // process is only information.
  for (const auto& l : lines) EXPECT_EQ(FLog.Target().Count(l.level, l.line), 1) << l.line;

  // Stopping the manager stops and releases every child.
  manager->StopThread();
  EXPECT_TRUE(manager->Finished());
  EXPECT_EQ(manager->ThreadCount(), 0u);
  for (const auto& weak : FChildren) EXPECT_TRUE(weak.expired());
  // After the stop, the flag must still be false, so no child was destroyed on the main thread.
  EXPECT_FALSE(TFakeChild::DestroyedOnMain) << "released by the manager, not in an end handler";
}

// No fakes are registered, so even the known type ids give the "not supported" lines.
TEST_F(ManagerThread, ActiveEntriesOfUnregisteredTypesAreNotSupported) {
  WriteConfig(std::string(R"({"Sources": {"S1": {"Active": true, "Type": ")") + KVBBooksSourceTypeId +
              R"("}}, "Processes": {"C1": {"Active": true, "Type": ")" + CleanupProcessTypeId + R"("}}})");
  auto manager = StartManager();
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Warning, "Angiven sourcetyp stöds inte=S1"), 1);
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Angiven sourcetyp stöds inte=C1"), 1);
  EXPECT_EQ(manager->ThreadCount(), 0u);
  manager->StopThread();
}

TEST_F(ManagerThread, UnreadableConfigurationIsLoggedAfterThreeTries) {
  RegisterFakes();
  WriteConfig("{ not json");
  // The tries' pauses pass on a fake clock; the line's reading of it says
  // how long the manager paused before it gave up.
  qtk::TScopedClock scoped(std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDateTime(2024, 5, 1, 10, 20, 30, 0)));
  // The start is read from the fake clock, as are the stamps of the log lines, so the difference
  // measures the manager's pauses between tries.
  const int64_t start = qtk::MonotonicMilliSeconds();
  auto manager = qtk::TBasicThread::CreateThread<TManagerThread>();
  manager->StartThread();
  const std::string line = "Exception Class: Exception - DoExecute (Misslyckades hämta inställningarna)";
  ASSERT_TRUE(WaitUntil([&] { return FLog.Target().Count(TLogLevel::Exception, line) > 0; }, 10s));
  int64_t took = -1;
  // Any later matching line overwrites took; the count check below makes sure there is only one.
  for (const auto& l : FLog.Target().Lines())
    if (l.PayLoad == line) took = l.MonotonicMilliSeconds - start;
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Exception, line), 1);
  // The lower bound shows that the manager paused between tries. The upper bound shows that it
  // gave up rather than retrying without end.
  EXPECT_GE(took, 1400);
  EXPECT_LT(took, 8000) << "gives up instead of retrying on";
  EXPECT_FALSE(FLog.Target().Has(TLogLevel::Information, "Hittade")) << "no processes after a failure in AddSources";
  EXPECT_EQ(manager->ThreadCount(), 0u);
  manager->StopThread();
  EXPECT_TRUE(manager->Finished());
}

// No lock file, and so no book, gets past a writers' lock file that is
// refused: each start says so at once, naming the file and the rule, and
// carries on.
TEST_F(ManagerThread, EachStartNamesAWritersLockFileThatIsRefused) {
  // chown to another group needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "hands the folder to another group, which needs root";
  halvora::test::TScopedEnv env;
  const std::string lock = FFolder / "program/halvora.lock";
  env.Set("HALVORA_LOCK_FILE", lock);
  std::filesystem::create_directory(FFolder / "program");
  const std::string line = "No lock file can be written, so no book is produced until this is put right: "
                           "Refusing the INI lock file \"" + lock + "\", as users other than root may write the folder " +
                           FFolder / "program" + ": Operation not permitted";
  // Mode 0775 makes the folder group-writable. With group 65534, users other than root may write
  // it, and the start must say so once; with root's group it must say nothing. In both cases the
  // start goes on to read the sources.
  for (const gid_t group : {65534u, 0u}) {
    SCOPED_TRACE(group);
    ASSERT_EQ(::chown((FFolder / "program").c_str(), 0, group) | ::chmod((FFolder / "program").c_str(), 0775), 0);
    // Cleared so that each start's lines are counted on their own.
    FLog.Target().Clear();
    auto manager = StartManager();
    EXPECT_EQ(FLog.Target().Count(TLogLevel::Error, line), group == 0 ? 0 : 1);
    EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Antal källor=0"), 1);
    manager->StopThread();
    // Dropped here, as in TearDown, so the next start in the loop is not left with this manager's
    // file target.
    qtk::Log()->RemoveLogTarget("FILE");
  }
}

TEST_F(ManagerThread, AFailingChildEndsTheCreationButKeepsEarlierChildren) {
  RegisterFakes();
  // Thrown from inside the factory, as the manager's own creation of S2 runs.
  SourceTypes().Add("{BAD}", [](TManagerThread*, const std::string&) -> TBasicThreadPtr {
    throw qtk::EInOutError("Books folder missing");
  });
  WriteConfig(std::string(R"({"Sources": {"S1": {"Active": true, "Type": ")") + KVBBooksSourceTypeId +
              R"("}, "S2": {"Active": true, "Type": "{BAD}"}, "S3": {"Active": true, "Type": ")" +
              KVBBooksSourceTypeId + R"("}}, "Processes": {"C1": {"Active": true, "Type": ")" +
              CleanupProcessTypeId + R"("}}})");
  auto manager = qtk::TBasicThread::CreateThread<TManagerThread>();
  manager->StartThread();
  const std::string line = "Exception Class: EInOutError - DoExecute (Books folder missing)";
  ASSERT_TRUE(WaitUntil([&] { return FLog.Target().Count(TLogLevel::Exception, line) > 0; }, 3s));
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Exception, line), 1);
  // S1 was created before S2 threw. S3 and the processes were never reached, so only "source:S1"
  // is recorded.
  EXPECT_EQ(manager->ThreadCount(), 1u);
  {
    std::lock_guard<std::mutex> g(FLock);
    EXPECT_EQ(FCreated, (std::vector<std::string>{"source:S1"}));
  }
  // TearDown removes only the two fixed ids, so this test removes its own.
  SourceTypes().Remove("{BAD}");
  manager->StopThread();
  EXPECT_EQ(manager->ThreadCount(), 0u);
}

TEST_F(ManagerThread, EndedChildrenLeaveTheListAndAreReleased) {
  auto manager = StartManager();
  std::weak_ptr<TOneShotChild> weak;
  {
    // Once this scope closes, the manager holds the only strong reference, so the weak pointer
    // expires only when the manager lets the child go.
    auto child = qtk::TBasicThread::CreateThread<TOneShotChild>();
    weak = child;
    manager->Add(child);
  }
  // The end handler needs the main thread; the release follows on the
  // manager's next step.
  EXPECT_TRUE(PumpUntil([&] { return weak.expired(); }, 3s));
  EXPECT_EQ(manager->ThreadCount(), 0u);
  // The enter line must appear once, for the one child that ended.
  EXPECT_EQ(FLog.Target().Count(TLogLevel::EnterMethod, "+Enter method OnTreadTerminate of class TManagerThread"), 1);
  manager->StopThread();
}

TEST_F(ManagerThread, StopIsBoundedWhenAChildDoesNotEnd) {
  auto manager = StartManager();
  std::atomic<bool> stubborn{true};
  std::weak_ptr<TFakeChild> obedient;
  {
    // A stays in its cycle until stubborn is cleared; B ends on the stop.
    auto a = qtk::TBasicThread::CreateThread<TFakeChild>(manager.get(), "A", &stubborn);
    auto b = qtk::TBasicThread::CreateThread<TFakeChild>(manager.get(), "B");
    obedient = b;
    manager->Add(a);
    manager->Add(b);
    // Both children are inside their cycles before the stop begins.
    ASSERT_TRUE(WaitUntil([&] { return a->IsRunning() && b->IsRunning(); }, 3s));
  }
  const auto start = std::chrono::steady_clock::now();
  manager->StopThread();
  const auto took = std::chrono::steady_clock::now() - start;
  // 5500 ms bounds the whole stop even though A never ends.
  EXPECT_LT(took, 5500ms);
  EXPECT_TRUE(manager->Finished()) << "the manager gives up on the child within its own stop time";
  EXPECT_TRUE(obedient.expired()) << "the other child's end handler ran while the manager waited";
  // The child left in the list is A, named in the "1 trådar" warning.
  EXPECT_EQ(manager->ThreadCount(), 1u);
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Warning, "1 trådar har inte stoppats"), 1);

  // Releasing A lets it end after the manager has finished, and the pump then lets its end reach
  // the manager's list.
  stubborn = false;
  EXPECT_TRUE(PumpUntil([&] { return manager->ThreadCount() == 0; }, 3s)) << "a late end still reaches the manager";
}
