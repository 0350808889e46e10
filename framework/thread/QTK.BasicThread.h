// TBasicThread: the base of every worker thread. One operating-system
// thread, created suspended, with an interval and a fixed run loop of hooks:
//
//   DoBeforeExecute, then DoExecute, which loops
//     DoBeforeCycle, DoCycle, DoAfterCycle (also when DoCycle raises), Wait
//   until the stop request, then runs DoDestroyThread.
//
// Descendants fill DoCycle and keep the loop, or replace DoExecute with work
// that runs once. Wait is cut into slices of no more than 500 ms with a look
// at the stop request after each, so that no thread keeps a stop waiting for
// longer than one slice.
//
// Threads are made with CreateThread<T>(...), which runs DoCreateThread on
// the creating thread and destroys the object again when it raises. An
// error that escapes the thread body is logged with the exception form
// ("<class>.Execute") and kept by the platform; the thread then ends. The
// returned pointer's release asks the thread to stop and waits for it to end
// before the object goes, so it must not happen inside the thread's own end
// handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "thread/StopBudget.h"
#include "thread/Thread.h"

namespace qtk {

class TBasicThread : public platform::TThread {
 public:
  static constexpr uint32_t DefaultIntervalMilliSecs = 30000;
  // The stop budget of the whole system: thread/StopBudget.h.
  static constexpr uint32_t MaxWaitStepMilliSecs = platform::StopStepMilliSecs;
  static constexpr int64_t StopTimeoutMilliSecs = platform::ThreadStopMilliSecs;

  // Use CreateThread; the constructor alone does not run DoCreateThread.
  TBasicThread() = default;
  ~TBasicThread() override = default;

  template <class T, class... TArgs>
  static std::shared_ptr<T> CreateThread(TArgs&&... AArgs) {
    std::shared_ptr<T> thread(new T(std::forward<TArgs>(AArgs)...), [](T* AThread) { Release(AThread); });
    static_cast<TBasicThread*>(thread.get())->DoCreateThread();
    return thread;
  }

  // Runs DoStartThread, then lets the thread run. Raises the platform's
  // EThreadError for a thread that was started before.
  void StartThread();
  // Requests the stop and waits at most 5000 ms for the thread to end; the
  // thread goes on until it sees the request when the time runs out.
  void StopThread();
  // Cuts short the Wait in progress; the thread goes on with its next cycle.
  void CancelWait() { FWaitCancelled.store(true); }
  // Posts AMessage with the two values to NotificationHandle, without
  // waiting for it to be handled; does nothing while the handle is 0.
  void SendNotification(int32_t AMessage, uint64_t AValue1, int64_t AValue2);
  // Sleeps the calling thread (meant to be the thread itself) for AMilliSecs
  // rounded up to whole steps; the step is the interval, kept between 1 ms
  // and 500 ms. Returns at once for 0 or
  // less and after a stop request; ends within one step of a stop request
  // or CancelWait.
  void Wait(int32_t AMilliSecs);

  uint32_t IntervalMilliSecs() const { return FIntervalMilliSecs.load(); }
  // Raises qtk::Exception "You cannot set interval for a running thread"
  // unless the thread is still suspended.
  void SetIntervalMilliSecs(uint32_t AValue);
  bool IsRunning() const { return FIsRunning.load(); }
  bool WaitCancelled() const { return FWaitCancelled.load(); }
  uint64_t NotificationHandle() const { return FNotificationHandle.load(); }
  void SetNotificationHandle(uint64_t AValue) { FNotificationHandle.store(AValue); }

 protected:
  // The hooks, in their order; all but DoExecute do nothing here.
  virtual void DoCreateThread() {}
  virtual void DoDestroyThread() {}
  virtual void DoStartThread() {}
  virtual void DoBeforeExecute() {}
  virtual void DoExecute();
  virtual void DoCycle() {}
  virtual void DoBeforeCycle() {}
  virtual void DoAfterCycle() {}

  void Execute() final;

 private:
  static void Release(TBasicThread* AThread);

  std::atomic<uint32_t> FIntervalMilliSecs{DefaultIntervalMilliSecs};
  std::atomic<bool> FIsRunning{false};
  std::atomic<bool> FWaitCancelled{false};
  std::atomic<uint64_t> FNotificationHandle{0};
};

}  // namespace qtk
