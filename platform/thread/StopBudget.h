// How long a stop may take, in one place. A stop of a service runs from the
// outside in: the service's stop handler asks its worker (the manager) to
// stop and waits for it, the manager asks its children and waits for them,
// and after the stop handler the service host waits for whatever still
// runs before it ends the process. Each bound is derived from the one above
// it, so that no waiter gives up on a thread that is still within its own
// bound.
#pragma once

#include <cstdint>

namespace platform {

// The longest a running thread goes without looking at its stop request:
// every wait of a worker is cut into slices of at most this.
inline constexpr int64_t StopStepMilliSecs = 500;

// How long a stop waits for one thread to end (TBasicThread::StopThread);
// the service's stop handler waits this long for its worker.
inline constexpr int64_t ThreadStopMilliSecs = 5000;

// How long the service host waits after the stop handler for the threads
// still running, before it ends the process without them. What runs then
// has outlasted a bounded stop already (a child past the manager's wait, a
// worker past its stop), so it gets one step less than a whole stop: the
// manager's own stop, a step to see the request and then its children's
// wait, fits in it, and the process ends within two stops of the request.
inline constexpr int64_t HostFinalWaitMilliSecs = ThreadStopMilliSecs - StopStepMilliSecs;

// How long the manager waits for all its children together. It takes up to
// a step to see its own stop before it starts this wait, and needs time to
// release its children after it, so the wait is two steps less than the
// stop that waits for the manager: the manager ends within that stop.
inline constexpr int64_t ChildrenStopMilliSecs = HostFinalWaitMilliSecs - StopStepMilliSecs;

}  // namespace platform
