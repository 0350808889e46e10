// The production service: the manager is its thread.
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
