// The crash seam of the end-to-end tests: a named point in the service's
// work at which the process can be made to die as if killed with kill -9,
// so that a test can start it again and look at what it takes up.
//
//   HALVORA_FAULT_AT=<point>        the first arrival at <point>
//   HALVORA_FAULT_AT=<point>#<n>    the n-th arrival (counted in the process)
//
// Unset or empty, FaultPoint does nothing but compare one name. When the
// point is reached, one line "fault seam: killed at <point>" goes to
// standard error and the process sends itself SIGKILL: no handler, no
// destructor and no buffered write runs after it. The variable is read once,
// at the first call. Nothing in an installation sets it (the systemd unit
// does not pass it on).
#pragma once

namespace platform {

// Any thread.
void FaultPoint(const char* APoint);

}  // namespace platform
