// The production service: the manager is its thread. A start that cannot make
// or start the manager reports failure, so the host ends instead of serving
// without one; the shared service shell keeps the stopped manager, whose
// children may outlast its wait and still call it from their end handlers.
#include "MainFormUnit.h"

namespace halvora {

THVService::THVService()
    : TThreadService({.ServiceName = "HVService",
                      .DisplayName = "Halvora Service",
                      .Description = "Halvoras funktioner för att producera talböcker från KVB",
                      .StartLine = "Startar Halvora",
                      .StopName = "Stoppar Halvora",
                      .StoppingLine = "Stoppar Halvora Managerthread",
                      .StoppedLine = "Halvora har stoppats"}) {}

std::shared_ptr<TManagerThread> THVService::ManagerThread() const {
  return std::static_pointer_cast<TManagerThread>(Worker());
}

std::shared_ptr<qtk::TBasicThread> THVService::CreateWorker() {
  return qtk::TBasicThread::CreateThread<TManagerThread>();
}

}  // namespace halvora
