// The service host: a service thread for the handlers, signals read from
// a signalfd, and the main thread's dispatcher loop until the stop.
#include "service/Service.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "thread/Thread.h"

namespace platform {
namespace {

constexpr int64_t FinalWaitMilliSecs = 4500;

std::mutex GServiceLock;
int GStopEvent = -1;  // an eventfd while a service runs

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Blocks until SIGTERM, SIGINT or RequestServiceStop, and takes it.
void WaitForStopRequest(int ASignals, int AStopEvent) {
  for (;;) {
    pollfd fds[2] = {{ASignals, POLLIN, 0}, {AStopEvent, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      if (::read(ASignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      if (::read(AStopEvent, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return;
    }
  }
}

// The service thread: start, then stop requests until one is granted. The
// signals are read from a signalfd rather than by sigwait, so that a stop
// requested from within the program needs no signal of its own.
int Serve(const TServiceDefinition& ADefinition, int AStopEvent) {
  bool started = true;
  if (ADefinition.OnStart) ADefinition.OnStart(started);
  if (!started) return 1;
  const sigset_t set = StopSignals();
  const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  for (;;) {
    WaitForStopRequest(signals, AStopEvent);
    bool stopped = true;
    if (ADefinition.OnStop) ADefinition.OnStop(stopped);
    if (stopped) break;
  }
  ::close(signals);
  return 0;
}

}  // namespace

int RunService(const TServiceDefinition& ADefinition, int /*argc*/, char** /*argv*/) {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  const int stopEvent = ::eventfd(0, EFD_CLOEXEC);
  {
    std::lock_guard<std::mutex> g(GServiceLock);
    GStopEvent = stopEvent;
  }
  std::atomic<bool> done{false};
  std::atomic<int> exitCode{0};
  std::thread service([&] {
    exitCode = Serve(ADefinition, stopEvent);
    done = true;
    WakeMainThread();
  });
  // A wake that comes between the test and the wait is lost, so the wait
  // is short.
  while (!done) CheckSynchronize(50);
  service.join();
  {
    std::lock_guard<std::mutex> g(GServiceLock);
    GStopEvent = -1;
  }
  ::close(stopEvent);

  if (!WaitForAllThreads(FinalWaitMilliSecs)) {
    if (ADefinition.OnAbandonThreads) ADefinition.OnAbandonThreads();
    std::fflush(nullptr);
    ::_exit(exitCode);
  }
  return exitCode;
}

void RequestServiceStop() {
  std::lock_guard<std::mutex> g(GServiceLock);
  if (GStopEvent < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(GStopEvent, &one, sizeof one);
}

}  // namespace platform
