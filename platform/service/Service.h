// The host of a service program, as systemd runs it.
//
// Without a switch the program serves in the foreground: the start handler
// runs on a service thread of the host while the calling thread, which must
// be the program's main thread, runs the dispatcher loop that takes the end
// handlers of ending threads (thread/Thread.h). SIGTERM and SIGINT run the
// stop handler on the same service thread; when it reports the service
// stopped, the host ends. A start handler that reports failure makes the
// host return 1 at once, without serving.
//
// Ending is bounded: after the stop handler the host waits at most 4500 ms
// more for the program's threads. When some are still running then, it
// calls OnAbandonThreads and ends the process at once with the exit code,
// so that no thread runs on into static destruction.
//
// SIGTERM and SIGINT are blocked in the calling thread, and in every thread
// started after RunService begins, until the process ends; only the service
// thread takes them.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct TServiceDefinition {
  std::string ServiceName;
  std::string DisplayName;
  // On the service thread; AStarted arrives true.
  std::function<void(bool& AStarted)> OnStart;
  // On the service thread; AStopped arrives true. A handler that clears it
  // keeps the service running until the next stop request.
  std::function<void(bool& AStopped)> OnStop;
  // Called once, on the main thread, before the process ends at once.
  std::function<void()> OnAbandonThreads;
};

// Runs the service; returns the program's exit code: 0 after a stop, 1 when
// the start failed. Call it once, from main.
int RunService(const TServiceDefinition& ADefinition, int argc, char** argv);

// Asks the running service to stop, as SIGTERM does. Does nothing when no
// service runs.
void RequestServiceStop();

}  // namespace platform
