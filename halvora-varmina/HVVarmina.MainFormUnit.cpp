// The add-on's service object: the handlers that the host runs on its service
// thread. The mover starts with the service and stops with it; a stopped
// mover is kept, not released, so that one that outlasted its stop is never
// freed while its thread may still run.
#include "HVVarmina.MainFormUnit.h"

#include <exception>

#include "QTK.Log.h"

namespace varmina {

using qtk::Log;

std::shared_ptr<TVarminaDownloadThread> THVVarminaService::CreateVarminaThread() {
  return qtk::TBasicThread::CreateThread<TVarminaDownloadThread>(TVarminaProgram::Service);
}

void THVVarminaService::ServiceStart(bool& AStarted) {
  Log()->SendSeparator("Service Started");
  Log()->Send("Startar Halvora Varmina");
  try {
    FVarminaThread = CreateVarminaThread();
    FVarminaThread->StartThread();
    AStarted = true;
  } catch (const std::exception& e) {
    Log()->Send("ServiceStart", e, false);
    FVarminaThread.reset();
    AStarted = false;
  }
}

void THVVarminaService::ServiceStop(bool& AStopped) {
  qtk::TLogMethodScope scope(this, "Stoppar Halvora Varmina", "Halvora har stoppats");
  if (!FVarminaThread) return;
  Log()->Send("Stoppar Halvora Varmina");
  FVarminaThread->StopThread();
  FStoppedThread = std::move(FVarminaThread);
  AStopped = true;
}

platform::TServiceDefinition THVVarminaService::Definition() {
  platform::TServiceDefinition d;
  d.ServiceName = ServiceName;
  d.DisplayName = DisplayName;
  d.Description = Description;
  d.AcceptPauseContinue = true;
  d.OnStart = [this](bool& AStarted) { ServiceStart(AStarted); };
  d.OnStop = [this](bool& AStopped) { ServiceStop(AStopped); };
  d.OnAbandonThreads = [] { Log()->FlushAllWrites(); };
  return d;
}

}  // namespace varmina
