// The process base: a cycle is a check.
#include "ProcessThreadUnit.h"

namespace halvora {

void TProcessThread::Check() { THalvoraThread::Check(); }

void TProcessThread::DoCycle() { Check(); }

}  // namespace halvora
