// The process base: each cycle of the run loop is one Check, so that a
// process kind (the cleanup process) writes only its Check and takes the
// interval, the stepped wait and the stop from the thread bases.
#include "ProcessThreadUnit.h"

namespace halvora {

void TProcessThread::Check() { THalvoraThread::Check(); }

void TProcessThread::DoCycle() { Check(); }

}  // namespace halvora
