// The service host: handlers on the service thread, end handlers on the main
// loop, a failed start, and a stop that is refused once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/Service.h"
#include "thread/Thread.h"

using namespace platform;

namespace {

class TWorker : public TThread {
 public:
  ~TWorker() override { TerminateAndJoin(); }

 protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

char* GArgv[] = {const_cast<char*>("HalvoraService"), nullptr};

}  // namespace

TEST(ServiceHost, FailedStartReturnsOneWithoutServing) {
  std::atomic<int> stops{0};
  TServiceDefinition d;
  d.OnStart = [](bool& AStarted) { AStarted = false; };
  d.OnStop = [&](bool&) { ++stops; };
  EXPECT_EQ(RunService(d, 1, GArgv), 1);
  EXPECT_EQ(stops.load(), 0);
}

TEST(ServiceHost, HandlersRunOnTheServiceThreadAndEndHandlersOnTheMainLoop) {
  TWorker worker;
  std::atomic<bool> startOnMain{true}, stopOnMain{true}, endOnMain{false}, workerEnded{false};
  TServiceDefinition d;
  d.OnStart = [&](bool&) {
    startOnMain = IsMainThread();
    worker.SetOnTerminate([&](TThread*) { endOnMain = IsMainThread(); });
    worker.Start();
    RequestServiceStop();
  };
  d.OnStop = [&](bool&) {
    stopOnMain = IsMainThread();
    worker.Terminate();
    // The end handler needs the main loop, which runs meanwhile.
    workerEnded = worker.WaitFor(5000);
  };
  EXPECT_EQ(RunService(d, 1, GArgv), 0);
  EXPECT_FALSE(startOnMain);
  EXPECT_FALSE(stopOnMain);
  EXPECT_TRUE(workerEnded);
  EXPECT_TRUE(endOnMain);
}

TEST(ServiceHost, AStopHandlerThatRefusesKeepsServing) {
  std::atomic<int> stops{0};
  TServiceDefinition d;
  d.OnStart = [](bool&) { RequestServiceStop(); };
  d.OnStop = [&](bool& AStopped) {
    if (++stops == 1) {
      AStopped = false;
      RequestServiceStop();
    }
  };
  EXPECT_EQ(RunService(d, 1, GArgv), 0);
  EXPECT_EQ(stops.load(), 2);
}
