// The add-on's service object: the mover its start makes and its stop
// stops, a stop after the mover has ended by itself, and a start whose
// mover cannot be started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "EventCapture.h"
#include "HVVarmina.MainFormUnit.h"
#include "QTK.Log.Targets.h"
#include "QTK.Log.h"
#include "TestEnv.h"
#include "VarminaFolder.h"
#include "service/Service.h"

using namespace varmina;
using namespace std::chrono_literals;
using qtk::TLogLevel;
using varmina::test::Listing;
using varmina::test::TVarminaFolder;

namespace {

// The place of the first line at ALevel that contains AText; -1 for none.
int LineAt(const halvora::test::TCaptureLogTarget& ALog, TLogLevel ALevel, const std::string& AText) {
  const auto lines = ALog.Lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].Level == ALevel && lines[i].PayLoad.find(AText) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// A mover that finds every moved file back where it was: it ends by itself
// after its first move.
class TMoverThatEndsByItself : public TVarminaDownloadThread {
 public:
  TMoverThatEndsByItself() : TVarminaDownloadThread(TVarminaProgram::Service) {}

 protected:
  void MoveFile(const std::string& ASource, const std::string& ADestination, bool AStoppable) override {
    TVarminaDownloadThread::MoveFile(ASource, ADestination, AStoppable);
    halvora::test::WriteFileBytes(ASource, "back again");
  }
};

class TServiceWithMover : public THVVarminaService {
 public:
  enum class TMover { EndsByItself, AlreadyStarted };
  explicit TServiceWithMover(TMover AMover) : FMover(AMover) {}

 protected:
  std::shared_ptr<TVarminaDownloadThread> CreateVarminaThread() override {
    if (FMover == TMover::EndsByItself) return qtk::TBasicThread::CreateThread<TMoverThatEndsByItself>();
    // The start handler's own start then fails.
    auto mover = THVVarminaService::CreateVarminaThread();
    mover->StartThread();
    return mover;
  }

 private:
  const TMover FMover;
};

}  // namespace

TEST(HVVarminaService, StartsAMoverThatDeliversAndStopsIt) {
  TVarminaFolder folder;
  THVVarminaService service;
  bool started = true;
  service.ServiceStart(started);
  EXPECT_TRUE(started);
  const auto mover = service.VarminaThread();
  ASSERT_TRUE(mover);
  EXPECT_EQ(mover->IntervalMilliSecs(), 5000u);
  const int separator = LineAt(folder.Log(), TLogLevel::Separator, "- Service Started");
  EXPECT_GE(separator, 0);
  EXPECT_GT(LineAt(folder.Log(), TLogLevel::Information, "Startar Halvora Varmina"), separator);

  halvora::test::WriteFileBytes(folder.Download() + "/A.iso", "image");
  halvora::test::WriteFileBytes(folder.Download() + "/A.rmf", "[DDP]");
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return Listing(folder.Books()).size() == 2; }, 20s));
  // The service's mover traces each pass.
  EXPECT_TRUE(folder.Log().Has(TLogLevel::EnterMethod, "+Enter method doMoveFiles of class TVarminaDownloadThread"));

  bool stopped = true;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(mover->Finished());
  EXPECT_FALSE(service.VarminaThread());
  const int enter = LineAt(folder.Log(), TLogLevel::EnterMethod,
                           "+Enter method Stoppar Halvora Varmina of class THVVarminaService");
  EXPECT_GT(enter, separator);
  EXPECT_GT(LineAt(folder.Log(), TLogLevel::Information, "Stoppar Halvora Varmina"), enter);
  // The logger's call stack is one for the process, so the exit line may
  // name a scope of the mover; its message is the stop's.
  EXPECT_GT(LineAt(folder.Log(), TLogLevel::ExitMethod, " - Halvora har stoppats"), enter);
  EXPECT_FALSE(folder.Log().Contains("Exception Class"));
}

TEST(HVVarminaService, AStopAfterTheMoverEndedByItself) {
  TVarminaFolder folder;
  halvora::test::WriteFileBytes(folder.Download() + "/A.iso", "image");
  halvora::test::WriteFileBytes(folder.Download() + "/A.rmf", "[DDP]");
  TServiceWithMover service(TServiceWithMover::TMover::EndsByItself);
  bool started = true;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  const auto mover = service.VarminaThread();
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return mover->Finished(); }, 20s));
  EXPECT_TRUE(folder.Log().Has(TLogLevel::Information, "ISO file not deleted from source, terminating thread"));

  // The service runs on without a mover until it is stopped.
  bool stopped = true;
  const auto before = std::chrono::steady_clock::now();
  service.ServiceStop(stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "the stop waited for an ended mover";
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(service.VarminaThread());
  EXPECT_EQ(folder.Log().Count(TLogLevel::EnterMethod,
                               "+Enter method Stoppar Halvora Varmina of class TServiceWithMover"),
            1);
  EXPECT_EQ(folder.Log().Count(TLogLevel::Information, "Stoppar Halvora Varmina"), 1);
  EXPECT_EQ(folder.Log().Count(TLogLevel::ExitMethod,
                               "-Exit method Stoppar Halvora Varmina of class TServiceWithMover - Halvora har stoppats"),
            1);
}

TEST(HVVarminaService, AStartWhoseMoverCannotStartEndsTheProgramWithOne) {
  TVarminaFolder folder;
  halvora::test::TScopedEventSink events;
  // The event target of the program's main block.
  qtk::Log()->AddLogTarget(std::make_shared<qtk::TEventLogTarget>("EVENT", "Halvora Event Viewer", false));
  TServiceWithMover service(TServiceWithMover::TMover::AlreadyStarted);
  char* argv[] = {const_cast<char*>("HalvoraVarminaService"), nullptr};
  // The host leaves its signals blocked in this thread.
  const halvora::test::TScopedSignalMask mask;
  // Ends at once: the mover that could not be started is stopped and gone,
  // or the host would wait for its thread. A service that ran on instead is
  // stopped after a while, so that the test fails rather than hangs.
  std::atomic<bool> returned{false};
  std::thread watchdog([&returned] {
    if (!halvora::test::WaitUntil([&returned] { return returned.load(); }, 10s)) platform::RequestServiceStop();
  });
  const int exitCode = platform::RunService(service.Definition(), 1, argv);
  returned.store(true);
  watchdog.join();
  qtk::Log()->RemoveLogTarget("EVENT");
  EXPECT_EQ(exitCode, 1);
  EXPECT_FALSE(service.VarminaThread());
  const auto recorded = events.Sink().Events();
  ASSERT_EQ(recorded.size(), 1u) << "only the exception line is an event";
  EXPECT_EQ(recorded[0].Source, "Halvora Event Viewer");
  EXPECT_EQ(recorded[0].Type, platform::TEventType::Error);
  EXPECT_NE(recorded[0].Text.find(">EXCEPTION ] Exception Class: EThreadError - ServiceStart (Cannot call Start"),
            std::string::npos)
      << recorded[0].Text;

  // A stop then has no mover to stop: only the enter and the exit line.
  folder.Log().Clear();
  bool stopped = true;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  const auto lines = folder.Log().PayLoads();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "+Enter method Stoppar Halvora Varmina of class TServiceWithMover");
  EXPECT_EQ(lines[1], "-Exit method Stoppar Halvora Varmina of class TServiceWithMover - Halvora har stoppats");
}
