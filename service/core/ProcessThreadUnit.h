// TProcessThread: the base of the periodic processes that the manager makes
// from "Processes" (the cleanup process). Each cycle of the run loop is one
// call of Check, which the process class replaces.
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
