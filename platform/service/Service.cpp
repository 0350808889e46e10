#include "service/Service.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "thread/Thread.h"

namespace platform {
namespace {

constexpr int64_t FinalWaitMilliSecs = 4500;

std::mutex GServiceLock;
std::optional<pthread_t> GServiceThread;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The service thread: start, then stop requests until one is granted.
int Serve(const TServiceDefinition& ADefinition) {
  bool started = true;
  if (ADefinition.OnStart) ADefinition.OnStart(started);
  if (!started) return 1;
  const sigset_t set = StopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    bool stopped = true;
    if (ADefinition.OnStop) ADefinition.OnStop(stopped);
    if (stopped) return 0;
  }
}

}  // namespace

int RunService(const TServiceDefinition& ADefinition, int /*argc*/, char** /*argv*/) {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> exitCode{0};
  std::thread service([&] {
    exitCode = Serve(ADefinition);
    done = true;
    WakeMainThread();
  });
  {
    std::lock_guard<std::mutex> g(GServiceLock);
    GServiceThread = service.native_handle();
  }
  while (!done) CheckSynchronize(-1);
  {
    std::lock_guard<std::mutex> g(GServiceLock);
    GServiceThread.reset();
  }
  service.join();

  if (!WaitForAllThreads(FinalWaitMilliSecs)) {
    if (ADefinition.OnAbandonThreads) ADefinition.OnAbandonThreads();
    std::fflush(nullptr);
    ::_exit(exitCode);
  }
  return exitCode;
}

void RequestServiceStop() {
  std::lock_guard<std::mutex> g(GServiceLock);
  if (GServiceThread) pthread_kill(*GServiceThread, SIGTERM);
}

}  // namespace platform
