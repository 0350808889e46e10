// The production service's start and stop handlers, which the host runs one
// after the other on its service thread. A start that cannot make or start
// the manager reports failure, so the host ends instead of serving without
// one. The stop keeps the stopped manager rather than release it: children
// that outlast the manager's wait still call it from their end handlers.
#include "MainFormUnit.h"

#include <exception>

#include "QTK.Log.h"

namespace halvora {

using qtk::Log;

void THVService::ServiceStart(bool& AStarted) {
  Log()->SendSeparator("Service Started");
  Log()->Send("Startar Halvora");
  try {
    FManagerThread = qtk::TBasicThread::CreateThread<TManagerThread>();
    FManagerThread->StartThread();
    AStarted = true;
  } catch (const std::exception& e) {
    Log()->Send("ServiceStart", e, false);
    FManagerThread.reset();
    AStarted = false;
  }
}

void THVService::ServiceStop(bool& AStopped) {
  qtk::TLogMethodScope scope(this, "Stoppar Halvora", "Halvora har stoppats");
  if (!FManagerThread) return;
  Log()->Send("Stoppar Halvora Managerthread");
  FManagerThread->StopThread();
  FStoppedManager = std::move(FManagerThread);
  AStopped = true;
}

platform::TServiceDefinition THVService::Definition() {
  platform::TServiceDefinition d;
  d.ServiceName = ServiceName;
  d.DisplayName = DisplayName;
  d.Description = Description;
  d.OnStart = [this](bool& AStarted) { ServiceStart(AStarted); };
  d.OnStop = [this](bool& AStopped) { ServiceStop(AStopped); };
  d.OnAbandonThreads = [] { Log()->FlushAllWrites(); };
  return d;
}

}  // namespace halvora
