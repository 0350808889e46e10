// The platform's main-thread dispatcher driven by the Qt event loop: a
// thread's call and its end handler run on the main thread while only the
// Qt loop runs there.
#include <gtest/gtest.h>

#include <atomic>

#include "GuiSupport.h"
#include "HVVarmina.MainThreadPump.h"
#include "thread/Thread.h"

using namespace halvora::test;

namespace {

class TCallingThread : public platform::TThread {
 public:
  ~TCallingThread() override { TerminateAndJoin(); }
  bool FRanOnMain = false;

 protected:
  void Execute() override {
    platform::Synchronize([this] { FRanOnMain = platform::IsMainThread(); });
  }
};

}  // namespace

TEST(MainThreadPump, TheQtLoopRunsCallsAndEndHandlersOfOtherThreads) {
  varmina::TMainThreadPump pump;
  TCallingThread thread;
  std::atomic<bool> ended{false};
  thread.SetOnTerminate([&](platform::TThread*) {
    ended = platform::IsMainThread();
    QCoreApplication::exit(0);
  });
  // Nothing but the Qt loop runs on the main thread meanwhile.
  EXPECT_EQ(ExecWith([&] { thread.Start(); }), 0);
  EXPECT_TRUE(thread.FRanOnMain);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(thread.WaitFor(5000));
}
