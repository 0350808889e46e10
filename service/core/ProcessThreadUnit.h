// TProcessThread: the base of the work that the manager runs at intervals,
// one thread per entry of "Processes" (the cleanup process). Each cycle of
// the run loop is one call of Check, which the process class replaces.
#pragma once

#include "HalvoraThreadUnit.h"

namespace halvora {

class TProcessThread : public THalvoraThread {
 public:
  using THalvoraThread::THalvoraThread;

  void Check() override;

 protected:
  void DoCycle() override;
};

}  // namespace halvora
