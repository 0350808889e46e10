// The platform thread layer: suspended creation, start once, the end handler
// on the main thread while the ending thread waits, and the dispatcher.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Wait.h"
#include "thread/Thread.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

class TLambdaThread : public TThread {
 public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> ABody) : FBody(std::move(ABody)) {}
  ~TLambdaThread() override { TerminateAndJoin(); }
  using TThread::Terminated;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TLambdaThread&)> FBody;
};

void RunUntilStopped(TLambdaThread& AThread) {
  while (!AThread.Terminated()) std::this_thread::sleep_for(1ms);
}

// Whether AHandle turns readable within AMilliSeconds.
bool Readable(int AHandle, int AMilliSeconds) {
  pollfd entry{AHandle, POLLIN, 0};
  return ::poll(&entry, 1, AMilliSeconds) == 1;
}

}  // namespace

TEST(PlatformThread, IsCreatedSuspendedAndStartsOnlyOnce) {
  std::atomic<int> runs{0};
  TLambdaThread t([&](TLambdaThread&) { ++runs; });
  // The point is that nothing runs before the start, so there is no event
  // to wait for: a body that ran at once would have run within this while.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(t.Suspended());
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(t.Handle(), 0u);

  t.Start();
  EXPECT_FALSE(t.Suspended());
  EXPECT_TRUE(t.WaitFor(2000));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_NE(t.Handle(), 0u);
  try {
    t.Start();
    FAIL() << "a second start must be refused";
  } catch (const EThreadError& e) {
    EXPECT_STREQ(e.what(), "Cannot call Start on a running or terminated thread");
  }
  t.Resume();  // no effect on a thread that was launched
  EXPECT_EQ(runs.load(), 1);
}

TEST(PlatformThread, EndHandlerRunsOnMainThreadWhileTheThreadWaits) {
  ASSERT_TRUE(IsMainThread());
  TLambdaThread t(RunUntilStopped);
  std::atomic<bool> handlerOnMain{false}, finishedDuringHandler{true};
  std::atomic<TThread*> sender{nullptr};
  t.SetOnTerminate([&](TThread* ASender) {
    handlerOnMain = IsMainThread();
    finishedDuringHandler = ASender->Finished();
    sender = ASender;
  });
  CheckSynchronize(0);
  t.Start();
  t.Terminate();
  // The wake handle turns readable when the ending thread has queued its
  // handler; it cannot finish before the main thread has run it.
  ASSERT_TRUE(Readable(MainThreadWakeHandle(), 5000));
  EXPECT_FALSE(t.Finished());
  EXPECT_TRUE(t.WaitFor(2000));  // pumps the dispatcher
  EXPECT_TRUE(handlerOnMain);
  EXPECT_FALSE(finishedDuringHandler);
  EXPECT_EQ(sender.load(), &t);
}

TEST(PlatformThread, WaitFromAnotherThreadNeedsTheMainLoop) {
  TLambdaThread worker(RunUntilStopped);
  std::atomic<int> handled{0};
  worker.SetOnTerminate([&](TThread*) { ++handled; });
  worker.Start();
  std::atomic<bool> firstWaitOver{false}, waited{false};
  std::thread stopper([&] {
    worker.Terminate();
    EXPECT_FALSE(worker.WaitFor(100)) << "no main loop yet";
    firstWaitOver = true;
    waited = worker.WaitFor(5000);
  });
  // Both waits of the stopper are bounded, so the join below always returns.
  EXPECT_TRUE(halvora::test::WaitUntil([&] { return firstWaitOver.load(); }, 10s));
  EXPECT_TRUE(halvora::test::PumpUntil([&] { return waited.load(); }, 10s));
  stopper.join();
  EXPECT_EQ(handled.load(), 1);
}

TEST(PlatformThread, WaitForTimesOutOnARunningThread) {
  TLambdaThread t(RunUntilStopped);
  t.Start();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitFor(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_FALSE(t.WaitFor(0));
  t.Terminate();
  EXPECT_TRUE(t.WaitFor(2000));
}

TEST(PlatformThread, EscapingErrorIsKeptAndTheHandlerStillRuns) {
  TLambdaThread t([](TLambdaThread&) { throw std::runtime_error("boom"); });
  std::atomic<bool> handled{false};
  t.SetOnTerminate([&](TThread*) { handled = true; });
  t.Start();
  ASSERT_TRUE(t.WaitFor(2000));
  EXPECT_TRUE(handled);
  ASSERT_TRUE(t.FatalException());
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
}

TEST(PlatformThread, ReleasingARunningThreadStopsIt) {
  std::atomic<bool> sawStop{false};
  {
    auto t = std::make_unique<TLambdaThread>([&](TLambdaThread& self) {
      RunUntilStopped(self);
      sawStop = true;
    });
    t->SetOnTerminate([](TThread*) {});
    t->Start();
  }
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(RunningThreadCount(), 0);
}

TEST(PlatformThread, SynchronizePassesErrorsBack) {
  // Shared with the asking thread, which outlives the test should the call
  // never be run.
  struct TState {
    std::atomic<bool> Done{false};
    std::string Caught;
  };
  auto state = std::make_shared<TState>();
  std::thread other([state] {
    try {
      Synchronize([] { throw std::runtime_error("in handler"); });
    } catch (const std::runtime_error& e) {
      state->Caught = e.what();
    }
    state->Done = true;
  });
  if (!halvora::test::PumpUntil([&] { return state->Done.load(); }, 10s)) {
    other.detach();
    FAIL() << "the call was never run";
  }
  other.join();
  EXPECT_EQ(state->Caught, "in handler") << "the handler's own error reaches the thread that asked for it";
}

TEST(PlatformThread, PostedMessagesReachTheirWindowOnTheMainThread) {
  std::vector<int64_t> got;
  const uint64_t window = AllocateMessageWindow([&](int32_t AMessage, uint64_t AValue1, int64_t AValue2) {
    EXPECT_TRUE(IsMainThread());
    got.push_back(AMessage);
    got.push_back(static_cast<int64_t>(AValue1));
    got.push_back(AValue2);
  });
  std::thread poster([&] { EXPECT_TRUE(PostMessage(window, 1024, 7, -3)); });
  poster.join();
  EXPECT_TRUE(got.empty()) << "posting does not wait for delivery";
  EXPECT_EQ(CheckSynchronize(1000), 1);
  EXPECT_EQ(got, (std::vector<int64_t>{1024, 7, -3}));

  EXPECT_TRUE(PostMessage(window, 1, 0, 0));
  DeallocateMessageWindow(window);
  CheckSynchronize(0);
  EXPECT_EQ(got.size(), 3u) << "a message for a window that went is dropped";
  EXPECT_FALSE(PostMessage(window, 1, 0, 0));
}

TEST(PlatformThread, WaitForAllThreadsPumpsAndCounts) {
  TLambdaThread a(RunUntilStopped), b(RunUntilStopped);
  a.SetOnTerminate([](TThread*) {});
  a.Start();
  b.Start();
  EXPECT_EQ(RunningThreadCount(), 2);
  EXPECT_FALSE(WaitForAllThreads(50));
  a.Terminate();
  b.Terminate();
  EXPECT_TRUE(WaitForAllThreads(2000));
  EXPECT_EQ(RunningThreadCount(), 0);
}

TEST(PlatformThread, WakeHandleIsReadableWhileWorkWaitsForTheMainThread) {
  const int handle = MainThreadWakeHandle();
  EXPECT_EQ(MainThreadWakeHandle(), handle);
  CheckSynchronize(0);
  EXPECT_FALSE(Readable(handle, 0));

  const uint64_t window = AllocateMessageWindow([](int32_t, uint64_t, int64_t) {});
  EXPECT_TRUE(PostMessage(window, 1, 0, 0));
  EXPECT_TRUE(Readable(handle, 0));
  EXPECT_EQ(CheckSynchronize(0), 1);
  EXPECT_FALSE(Readable(handle, 0)) << "drained";
  DeallocateMessageWindow(window);

  // An event loop that only watches the handle runs a thread's call, and
  // then sees the thread end.
  bool ran = false;
  TLambdaThread t([&](TLambdaThread&) { Synchronize([&] { ran = true; }); });
  t.Start();
  ASSERT_TRUE(Readable(handle, 5000));
  CheckSynchronize(0);
  EXPECT_TRUE(ran);
  ASSERT_TRUE(Readable(handle, 5000)) << "the thread's end";
  CheckSynchronize(0);
  EXPECT_TRUE(t.WaitFor(5000));
}
