// The service of one thread: its start and stop handlers, its settings for
// the host, and the main block of its program.
#include "QTK.ThreadService.h"

#include <exception>
#include <utility>

#include "QTK.Log.Targets.h"
#include "QTK.Log.h"

namespace qtk {

TThreadService::TThreadService(TThreadServiceSettings ASettings) : FSettings(std::move(ASettings)) {}

TThreadService::~TThreadService() = default;

std::shared_ptr<TBasicThread> TThreadService::Worker() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWorker;
}

void TThreadService::ServiceStart(bool& AStarted) {
  Log()->SendSeparator("Service Started");
  Log()->Send(FSettings.StartLine);
  try {
    std::shared_ptr<TBasicThread> worker = CreateWorker();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FWorker = worker;
    }
    worker->StartThread();
    AStarted = true;
  } catch (const std::exception& e) {
    Log()->Send("ServiceStart", e, false);
    std::shared_ptr<TBasicThread> dropped;
    {
      std::lock_guard<std::mutex> lock(FLock);
      dropped = std::move(FWorker);
    }
    AStarted = false;
  }
}

void TThreadService::ServiceStop(bool& AStopped) {
  TLogMethodScope scope(this, FSettings.StopName, FSettings.StoppedLine);
  const std::shared_ptr<TBasicThread> worker = Worker();
  if (!worker) return;
  Log()->Send(FSettings.StoppingLine);
  worker->StopThread();
  // A thread stopped at an earlier stop goes now, outside the lock.
  std::shared_ptr<TBasicThread> earlier;
  {
    std::lock_guard<std::mutex> lock(FLock);
    earlier = std::exchange(FStopped, std::move(FWorker));
  }
  AStopped = true;
}

platform::TServiceDefinition TThreadService::Definition() {
  platform::TServiceDefinition d;
  d.ProgramName = FSettings.ProgramName;
  d.ServiceName = FSettings.ServiceName;
  d.DisplayName = FSettings.DisplayName;
  d.Description = FSettings.Description;
  d.AcceptPauseContinue = FSettings.AcceptPauseContinue;
  d.Sandbox = FSettings.Sandbox;
  d.OnStart = [this](bool& AStarted) { ServiceStart(AStarted); };
  d.OnStop = [this](bool& AStopped) { ServiceStop(AStopped); };
  d.OnAbandonThreads = [] { Log()->FlushAllWrites(); };
  return d;
}

int RunServiceProgram(const std::function<std::unique_ptr<TThreadService>()>& AMakeService, int argc,
                      char** argv) {
  int exitCode = 0;
  {
    const std::unique_ptr<TThreadService> service = AMakeService();
    const platform::TServiceDefinition definition = service->Definition();
    // Help, the version and a mistyped word are answered before the logger
    // exists, so that its closing line does not follow them.
    if (const auto answered = platform::AnswerServiceArguments(definition, argc, argv)) return *answered;
    Log()->AddLogTarget(std::make_shared<TEventLogTarget>("EVENT", "Halvora Event Viewer", false));
    exitCode = platform::RunService(definition, argc, argv);
  }
  ShutdownLog();
  return exitCode;
}

}  // namespace qtk
