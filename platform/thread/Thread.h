// Operating-system threads and the main thread's dispatcher.
//
// A TThread is created suspended: no thread exists until Start or Resume
// launches it, and it runs at most once. A stop is only ever a request: the
// flag is polled by Execute, and no signal or cancellation cuts the thread
// short. An exception that escapes Execute ends the thread and is kept in
// FatalException.
//
// The end handler (OnTerminate) is called on the main thread, the one that
// started the program, once Execute has returned; the ending thread is held
// until the call is over, and only then counts as finished. So the handler
// may use what belongs to the main thread (Qt objects among them), and the
// thread's object is still whole while it runs. The main thread has to serve
// these calls: the services run CheckSynchronize in a loop, the Qt programs
// drain it from their event loop, and a WaitFor made on the main thread pumps
// the dispatcher itself while it waits. A thread without an end handler never
// needs the main thread.
//
// Guarantees: the flags are atomic; the end handler may be set from any
// thread; the destructor never leaves a running thread behind (it asks the
// thread to stop and waits for it, pumping when on the main thread), so it
// must not run inside the thread's own end handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform {

// Raised by Start on a thread that has already been started.
class EThreadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TThread {
 public:
  using TNotifyEvent = std::function<void(TThread* ASender)>;

  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Launches a suspended thread. Raises EThreadError "Cannot call Start on a
  // running or terminated thread" when it was launched before.
  void Start();
  // Launches the thread when it is suspended; does nothing otherwise.
  void Resume();
  bool Suspended() const { return !FLaunched.load(); }

  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // True once the body and the end handler have run.
  bool Finished() const { return FFinished.load(); }

  // Waits at most AMilliSeconds (negative: no limit) for the thread to
  // finish; true when it has. A thread that was never launched counts as
  // finished. On the main thread the dispatcher is pumped meanwhile.
  bool WaitFor(int64_t AMilliSeconds);

  // The kernel thread id (gettid) once the thread runs; 0 before.
  uint64_t Handle() const { return FHandle.load(); }
  std::exception_ptr FatalException() const;

  void SetOnTerminate(TNotifyEvent AHandler);

  // Requests the stop of a launched thread, waits until it has finished
  // (without limit) and joins it. Whoever releases a thread whose body uses
  // members of a descendant calls it before those members go.
  void TerminateAndJoin();

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  std::mutex FJoinLock;  // serialises launching and joining
  mutable std::mutex FLock;
  std::condition_variable FFinishedSignal;
  std::thread FThread;
  std::atomic<bool> FLaunched{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<uint64_t> FHandle{0};
  std::exception_ptr FFatalException;
  TNotifyEvent FOnTerminate;
};

// Whether the calling thread is the program's main thread.
bool IsMainThread();

// Runs AProc on the main thread and returns when it has run; an exception
// from AProc reaches the caller. On the main thread AProc runs at once.
void Synchronize(const std::function<void()>& AProc);

// Runs the calls that other threads have queued with Synchronize and the
// posted messages, waiting at most AMilliSeconds (negative: no limit) for
// the first one (or for WakeMainThread). Returns the number run. Only the main thread may call it.
int CheckSynchronize(int64_t AMilliSeconds = 0);

// Ends a CheckSynchronize that waits.
void WakeMainThread();

// A descriptor that turns readable whenever something is there for the main
// thread: a Synchronize call, a posted message, a thread that ended, or
// WakeMainThread. CheckSynchronize makes it unreadable again. A main thread
// that runs an event loop of its own (Qt) watches it and calls
// CheckSynchronize(0) when it turns readable. Made on the first call, then
// the same for the life of the process; throws std::system_error when it
// cannot be made.
int MainThreadWakeHandle();

// Message windows: a handler that runs on the main thread. PostMessage
// queues a message for it and returns at once; CheckSynchronize delivers it.
// A message for a window that is gone by then is dropped.
using TMessageHandler = std::function<void(int32_t AMessage, uint64_t AValue1, int64_t AValue2)>;
uint64_t AllocateMessageWindow(TMessageHandler AHandler);  // never 0
void DeallocateMessageWindow(uint64_t AHandle);
// False when no window has that handle.
bool PostMessage(uint64_t AHandle, int32_t AMessage, uint64_t AValue1, int64_t AValue2);

// The number of launched threads that have not finished yet.
int RunningThreadCount();

// Waits at most AMilliSeconds for every launched thread to finish, pumping
// the dispatcher when called on the main thread; true when none is left.
bool WaitForAllThreads(int64_t AMilliSeconds);

}  // namespace platform
