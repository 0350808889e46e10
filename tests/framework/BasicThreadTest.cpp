// The worker-thread base: the wait steps, the hooks and their order, stopping,
// the interval guard and creation that fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QTK.BasicThread.h"
#include "QTK.Clock.h"
#include "LogCapture.h"
#include "Wait.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"

using namespace qtk;
using namespace std::chrono_literals;

namespace {

// Records every sleep and lets a test act at a given step.
class TStepClock : public IClock {
 public:
  TDateTime Now() override { return 45000.0; }
  int64_t MonotonicMilliSeconds() override {
    std::lock_guard<std::mutex> g(FLock);
    return FElapsed;
  }
  // Sleep never blocks: it records the step, advances the monotonic count by it and then calls the
  // hook with the step's 1-based number, counted across every wait on this clock. The hook is
  // copied under FLock but called outside it, so a hook may call Steps, OnStep or the thread
  // itself without deadlocking.
  void Sleep(int64_t AMilliSeconds) override {
    std::function<void(size_t)> hook;
    size_t n;
    {
      std::lock_guard<std::mutex> g(FLock);
      FSteps.push_back(AMilliSeconds);
      FElapsed += AMilliSeconds;
      n = FSteps.size();
      hook = FOnStep;
    }
    if (hook) hook(n);
  }
  // Returns a copy, so a test can compare it while a worker may still be sleeping.
  std::vector<int64_t> Steps() {
    std::lock_guard<std::mutex> g(FLock);
    return FSteps;
  }
  void OnStep(std::function<void(size_t)> AHook) {
    std::lock_guard<std::mutex> g(FLock);
    FOnStep = std::move(AHook);
  }

 private:
  std::mutex FLock;
  std::vector<int64_t> FSteps;
  int64_t FElapsed = 0;
  std::function<void(size_t)> FOnStep;
};

// Overrides no hook and only makes Terminate public, so tests can drive Wait and stopping directly
// without starting a cycle loop.
class TIdleThread : public TBasicThread {
 public:
  using TBasicThread::Terminate;
};

// Thread-safe list of hook names; Get returns a copy that a test may poll while the worker keeps
// adding.
struct TEvents {
  std::mutex Lock;
  std::vector<std::string> List;
  void Add(const std::string& AEvent) {
    std::lock_guard<std::mutex> g(Lock);
    List.push_back(AEvent);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(Lock);
    return List;
  }
};

// Records its hooks; stops itself after ACycles cycles, or raises in the
// cycle numbered AFailAt.
class TRecordingThread : public TBasicThread {
 public:
  TRecordingThread(TEvents& AEvents, int ACycles, int AFailAt = 0)
      : FEvents(AEvents), FCycles(ACycles), FFailAt(AFailAt) {}
  std::atomic<int> Cycles{0};

 protected:
  void DoCreateThread() override { FEvents.Add("Create"); }
  void DoDestroyThread() override { FEvents.Add("Destroy"); }
  void DoStartThread() override { FEvents.Add("Start"); }
  void DoBeforeExecute() override { FEvents.Add("BeforeExecute"); }
  void DoBeforeCycle() override { FEvents.Add("BeforeCycle"); }
  // The count is raised first, so the cycle numbered FFailAt raises before the stop check. With
  // FCycles 0 the thread never stops itself, because n starts at 1; with FFailAt 0 no cycle
  // raises.
  void DoCycle() override {
    const int n = ++Cycles;
    FEvents.Add("Cycle");
    if (n == FFailAt) throw EConvertError("cycle failed");
    if (n == FCycles) Terminate();
  }
  void DoAfterCycle() override { FEvents.Add("AfterCycle"); }

 private:
  TEvents& FEvents;
  int FCycles;
  int FFailAt;
};

}  // namespace

TEST(BasicThreadWait, SleepsWholeStepsOfTheIntervalAtMost500) {
  struct Case {
    uint32_t interval;
    int32_t wait;
    std::vector<int64_t> steps;
  };
  // The step is the interval capped at 500, or 1 for interval 0, and whole steps are slept until
  // their sum reaches the wait. So 1200 at step 500 gives three steps, 1000 at step 300 gives
  // four, and a wait of zero or less sleeps nothing.
  const Case cases[] = {
      {30000, 1200, {500, 500, 500}},
      {300, 1000, {300, 300, 300, 300}},
      {500, 500, {500}},
      {30000, 1, {500}},
      {30000, 0, {}},
      {30000, -5, {}},
      {0, 3, {1, 1, 1}},  // interval 0 still ends
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<TStepClock>();
    TScopedClock scoped(clock);
    auto t = TBasicThread::CreateThread<TIdleThread>();
    t->SetIntervalMilliSecs(c.interval);
    t->Wait(c.wait);
    EXPECT_EQ(clock->Steps(), c.steps) << c.interval << "/" << c.wait;
  }
}

TEST(BasicThreadWait, StopAndCancelEndTheWait) {
  auto clock = std::make_shared<TStepClock>();
  TScopedClock scoped(clock);
  auto t = TBasicThread::CreateThread<TIdleThread>();

  t->CancelWait();  // before the wait: cleared when it begins
  t->Wait(1200);
  EXPECT_EQ(clock->Steps().size(), 3u);
  EXPECT_FALSE(t->WaitCancelled());

  // Step 4 is the first step of this wait, since the first wait took three, so the cancel is seen
  // right after one step.
  clock->OnStep([&](size_t n) {
    if (n == 4) t->CancelWait();
  });
  t->Wait(10000);
  EXPECT_EQ(clock->Steps().size(), 4u) << "cancel ends the wait after the step";
  EXPECT_TRUE(t->WaitCancelled());

  // Step 5 is the first step of this wait; once Terminate has run, a later Wait takes no step at
  // all.
  clock->OnStep([&](size_t n) {
    if (n == 5) t->Terminate();
  });
  t->Wait(10000);
  EXPECT_EQ(clock->Steps().size(), 5u);
  t->Wait(10000);
  EXPECT_EQ(clock->Steps().size(), 5u) << "a stopped thread does not wait";
}

TEST(BasicThread, RunsItsHooksInOrder) {
  TEvents events;
  auto t = TBasicThread::CreateThread<TRecordingThread>(events, 2);
  EXPECT_EQ(t->IntervalMilliSecs(), 30000u);
  // The default interval is 30000; 1 ms keeps the two cycles quick. Create runs at creation,
  // before StartThread, and Destroy comes after the cycle that called Terminate.
  t->SetIntervalMilliSecs(1);
  t->StartThread();
  ASSERT_TRUE(t->WaitFor(5000));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_FALSE(t->FatalException());
  const std::vector<std::string> expected = {"Create",     "Start", "BeforeExecute", "BeforeCycle",
                                             "Cycle",      "AfterCycle", "BeforeCycle",   "Cycle",
                                             "AfterCycle", "Destroy"};
  EXPECT_EQ(events.Get(), expected);
}

TEST(BasicThread, ACycleThatRaisesEndsTheThreadAfterDoAfterCycle) {
  halvora::test::TScopedLogCapture log;
  TEvents events;
  // No cycle limit, and the first cycle raises: AfterCycle still runs, but no further cycle and no
  // Destroy follow. The exception is kept as FatalException and logged once with its class, the
  // thread class and the message.
  auto t = TBasicThread::CreateThread<TRecordingThread>(events, 0, 1);
  t->StartThread();
  ASSERT_TRUE(t->WaitFor(5000));
  const std::vector<std::string> expected = {"Create", "Start", "BeforeExecute", "BeforeCycle", "Cycle",
                                             "AfterCycle"};
  EXPECT_EQ(events.Get(), expected);
  EXPECT_FALSE(t->IsRunning());
  ASSERT_TRUE(t->FatalException());
  EXPECT_THROW(std::rethrow_exception(t->FatalException()), EConvertError);
  EXPECT_EQ(log.Target().Count(TLogLevel::Exception, "Exception Class: EConvertError - TRecordingThread.Execute (cycle failed)"),
            1);
}

TEST(BasicThread, StopThreadEndsALongWaitWithinOneStep) {
  TEvents events;
  auto t = TBasicThread::CreateThread<TRecordingThread>(events, 1000);
  t->StartThread();
  // Once the cycle's hooks are done the thread is in its 30 s wait.
  ASSERT_TRUE(halvora::test::WaitUntil(
      [&] { return events.Get().size() >= 6 && events.Get().back() == "AfterCycle"; }, 10s));
  // The 30 s wait must end within one 500 ms step plus the join, so 800 ms is the bound; Cycles
  // staying at 1 shows that no second cycle started.
  const auto start = std::chrono::steady_clock::now();
  t->StopThread();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(t->Finished());
  EXPECT_LT(took, 800ms);
  EXPECT_EQ(t->Cycles.load(), 1);
  EXPECT_EQ(events.Get().back(), "Destroy");
}

TEST(BasicThread, IntervalCanBeSetOnlyWhileSuspended) {
  TEvents events;
  auto t = TBasicThread::CreateThread<TRecordingThread>(events, 1000);
  t->SetIntervalMilliSecs(45000);
  EXPECT_EQ(t->IntervalMilliSecs(), 45000u);
  t->StartThread();
  // A running thread refuses a new interval with this message and keeps 45000; a second
  // StartThread raises EThreadError.
  try {
    t->SetIntervalMilliSecs(10);
    FAIL() << "a running thread's interval must not change";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "You cannot set interval for a running thread");
  }
  EXPECT_EQ(t->IntervalMilliSecs(), 45000u);
  EXPECT_THROW(t->StartThread(), platform::EThreadError);
  t->StopThread();
  EXPECT_TRUE(t->Finished());
}

TEST(BasicThread, StopThreadOnANeverStartedThreadEnds) {
  TEvents events;
  auto t = TBasicThread::CreateThread<TRecordingThread>(events, 1000);
  // Stopping a thread that was never started must return and leave it finished.
  t->StopThread();
  EXPECT_TRUE(t->Finished());
  EXPECT_FALSE(t->IsRunning());
}

namespace {

// Counts TFailingCreate destructor runs, so the test can see that the failed object was destroyed
// once.
std::atomic<int> GFailingDestroyed{0};

class TFailingCreate : public TBasicThread {
 public:
  ~TFailingCreate() override { ++GFailingDestroyed; }

 protected:
  void DoCreateThread() override { throw EInOutError("no books folder"); }
};

}  // namespace

TEST(BasicThread, CreationThatRaisesDestroysTheObject) {
  // CreateThread must let the exception from DoCreateThread out, destroy the object and leave no
  // thread running.
  EXPECT_THROW(TBasicThread::CreateThread<TFailingCreate>(), EInOutError);
  EXPECT_EQ(GFailingDestroyed.load(), 1);
  EXPECT_EQ(platform::RunningThreadCount(), 0);
}

TEST(BasicThread, NotificationsArePostedToTheHandle) {
  std::vector<int64_t> got;
  const uint64_t window = platform::AllocateMessageWindow(
      [&](int32_t AMessage, uint64_t AValue1, int64_t AValue2) { got = {AMessage, int64_t(AValue1), AValue2}; });
  auto t = TBasicThread::CreateThread<TIdleThread>();
  t->SendNotification(1, 2, 3);  // no handle: nothing
  t->SetNotificationHandle(window);
  t->SendNotification(1025, 42, -1);
  // The test relies on CheckSynchronize to run the posted message before got is read.
  platform::CheckSynchronize(1000);
  EXPECT_EQ(got, (std::vector<int64_t>{1025, 42, -1}));
  platform::DeallocateMessageWindow(window);
}
