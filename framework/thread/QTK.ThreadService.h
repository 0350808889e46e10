// TThreadService: a service whose work is one thread, and the main block of
// a program that runs one. Both services of the system are such services;
// each gives its names, its lines and the thread it runs, and the host
// (platform/service) installs it and calls its handlers on the host's
// service thread, one after the other.
//
// Start: the separator "Service Started" and the start line, then a new
// thread from CreateWorker, started. A thread that cannot be made or started
// is logged under "ServiceStart" (an exception line, so also an event) and
// dropped, and AStarted becomes false: the program then ends with status 1
// instead of running on without its work.
// Stop: between the enter line (the stop's name) and the exit line, which is
// written however the handler ends: when a start made a thread (also one
// that has ended by itself since), the stopping line and StopThread, which
// waits at most 5000 ms. The stopped thread is kept until the service object
// goes: releasing it waits for its thread without a limit, and children
// that outlasted the stop may still call it from their end handlers.
//
// Worker() may be asked from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "QTK.BasicThread.h"
#include "service/Service.h"

namespace qtk {

struct TThreadServiceSettings {
  // The program's file name, for its usage and --version.
  std::string ProgramName;
  std::string ServiceName;
  std::string DisplayName;
  // Written by the host after INSTALL (platform::ServiceAfterInstall).
  std::string Description;
  // Pause and continue change only the state the service reports.
  bool AcceptPauseContinue = false;
  std::string StartLine;     // after the separator
  std::string StopName;      // the stop's enter line
  std::string StoppingLine;  // before the thread is stopped
  std::string StoppedLine;   // the stop's exit line
  // What the installed unit allows the service beyond every unit.
  platform::TServiceSandbox Sandbox;
};

class TThreadService {
 public:
  explicit TThreadService(TThreadServiceSettings ASettings);
  virtual ~TThreadService();
  TThreadService(const TThreadService&) = delete;
  TThreadService& operator=(const TThreadService&) = delete;

  void ServiceStart(bool& AStarted);
  void ServiceStop(bool& AStopped);

  // The host's settings and handlers for this service object.
  platform::TServiceDefinition Definition();

 protected:
  // The thread of one start, created suspended.
  virtual std::shared_ptr<TBasicThread> CreateWorker() = 0;
  // The thread of the running service; none before a start, after a stop
  // and after a failed start.
  std::shared_ptr<TBasicThread> Worker() const;

 private:
  const TThreadServiceSettings FSettings;
  mutable std::mutex FLock;  // guards the two threads
  std::shared_ptr<TBasicThread> FWorker;
  std::shared_ptr<TBasicThread> FStopped;
};

// The main block of a service program. Errors, exceptions and warnings also
// go to the event log (the source "Halvora Event Viewer", which is not
// registered); the service object that AMakeService makes runs as the
// command line says (platform::RunService) and is gone before the log is
// shut down. Returns the program's exit code.
int RunServiceProgram(const std::function<std::unique_ptr<TThreadService>()>& AMakeService, int argc,
                      char** argv);

}  // namespace qtk
