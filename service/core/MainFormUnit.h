// THVService: the production service's start and stop handlers and its
// registration settings. The host (platform/service) calls the handlers on
// its service thread and installs the service under these settings; pause
// and continue are not offered.
#pragma once

#include <memory>

#include "ManagerThreadUnit.h"
#include "service/Service.h"

namespace halvora {

class THVService {
 public:
  static constexpr const char* ServiceName = "HVService";
  static constexpr const char* DisplayName = "Halvora Service";
  // Written by the host after INSTALL (platform::ServiceAfterInstall).
  static constexpr const char* Description = "Halvoras funktioner för att producera talböcker från KVB";

  // The separator "Service Started", "Startar Halvora", then the manager is
  // created and started. A manager that cannot be created or started is
  // logged under "ServiceStart" and AStarted becomes false, so that the
  // program ends with a failure instead of running without a manager.
  void ServiceStart(bool& AStarted);
  // Between the enter line "Stoppar Halvora" and the exit line "Halvora har
  // stoppats": "Stoppar Halvora Managerthread" and StopThread of the
  // manager, at most 5000 ms. The stopped manager is kept, not released: a
  // child that outlasted its stop still calls it from its end handler.
  void ServiceStop(bool& AStopped);

  std::shared_ptr<TManagerThread> ManagerThread() const { return FManagerThread; }

  // The host's settings and handlers for this service object.
  platform::TServiceDefinition Definition();

 private:
  std::shared_ptr<TManagerThread> FManagerThread;
  std::shared_ptr<TManagerThread> FStoppedManager;
};

}  // namespace halvora
