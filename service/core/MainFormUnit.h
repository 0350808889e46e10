// THVService: the production service HVService ("Halvora Service"), whose
// work is the manager. Its start and stop are those of every service of one
// thread (QTK.ThreadService.h), with the lines "Startar Halvora", "Stoppar
// Halvora" (the stop's scope), "Stoppar Halvora Managerthread" and "Halvora
// har stoppats"; pause and continue are not offered.
#pragma once

#include <memory>

#include "ManagerThreadUnit.h"
#include "QTK.ThreadService.h"

namespace halvora {

class THVService : public qtk::TThreadService {
 public:
  THVService();
  std::shared_ptr<TManagerThread> ManagerThread() const;

 protected:
  std::shared_ptr<qtk::TBasicThread> CreateWorker() override;
};

}  // namespace halvora
