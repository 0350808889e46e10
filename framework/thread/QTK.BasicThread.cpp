// The worker-thread base. The run loop and the stepped Wait live here, so
// that every worker sees a stop within one step of at most 500 ms, and a
// DoCycle that raises still gets its DoAfterCycle. The object waits for its
// own body before it goes, because the body calls the descendant's virtual
// hooks; a thread that ends on an error names itself in the log.
#include "QTK.BasicThread.h"

#include <algorithm>
#include <limits>

#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"

namespace qtk {

void TBasicThread::Release(TBasicThread* AThread) {
  // The body runs virtual hooks of the descendant, so it must have ended
  // before any part of the object goes.
  AThread->TerminateAndJoin();
  delete AThread;
}

void TBasicThread::StartThread() {
  DoStartThread();
  if (Suspended()) {
    Resume();
  } else {
    Start();
  }
}

void TBasicThread::StopThread() {
  Resume();
  Terminate();
  WaitFor(StopTimeoutMilliSecs);
}

void TBasicThread::SendNotification(int32_t AMessage, uint64_t AValue1, int64_t AValue2) {
  const uint64_t handle = NotificationHandle();
  if (handle != 0) platform::PostMessage(handle, AMessage, AValue1, AValue2);
}

void TBasicThread::Wait(int32_t AMilliSecs) {
  if (Terminated()) return;
  FWaitCancelled.store(false);
  // An interval of 0 would give steps that never add up; 1 ms keeps the
  // wait finite.
  const int64_t step = std::max<uint32_t>(1, std::min(IntervalMilliSecs(), MaxWaitStepMilliSecs));
  int64_t elapsed = 0;
  while (!Terminated() && elapsed < AMilliSecs && !FWaitCancelled.load()) {
    Sleep(step);
    if (Terminated()) break;
    elapsed += step;
  }
}

void TBasicThread::SetIntervalMilliSecs(uint32_t AValue) {
  if (!Suspended()) throw Exception("You cannot set interval for a running thread");
  FIntervalMilliSecs.store(AValue);
}

void TBasicThread::Execute() {
  FIsRunning.store(true);
  try {
    DoBeforeExecute();
    DoExecute();
  } catch (const std::exception& e) {
    FIsRunning.store(false);
    // The platform keeps the error without a word; say which thread ended.
    try {
      Log()->Send(UnqualifiedTypeName(typeid(*this)) + ".Execute", e, false);
    } catch (...) {
    }
    throw;
  } catch (...) {
    FIsRunning.store(false);
    throw;
  }
  FIsRunning.store(false);
}

void TBasicThread::DoExecute() {
  while (!Terminated()) {
    DoBeforeCycle();
    try {
      DoCycle();
    } catch (...) {
      DoAfterCycle();
      throw;
    }
    DoAfterCycle();
    // Wait takes a signed time: an interval beyond its range waits as long
    // as it can instead of not at all.
    if (!Terminated()) {
      Wait(static_cast<int32_t>(std::min<uint32_t>(IntervalMilliSecs(), std::numeric_limits<int32_t>::max())));
    }
  }
  DoDestroyThread();
}

}  // namespace qtk
