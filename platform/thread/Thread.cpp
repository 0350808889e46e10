// The platform's threads and the main thread's dispatcher. Every call that a
// thread hands to the main thread (an end handler, a Synchronize, a posted
// message) goes through one queue that shares its lock with the count of
// running threads, so a main thread that waits for threads also runs what
// they queue meanwhile and never waits for a thread that waits for it. The
// dispatcher is never destroyed, because a thread may outlive static
// destruction; its eventfd tells the Qt programs' event loop when to drain
// it.
#include "thread/Thread.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <chrono>
#include <deque>
#include <map>
#include <memory>

namespace platform {
namespace {

using TClock = std::chrono::steady_clock;

// Static initialisation runs on the thread that starts the program.
const std::thread::id GMainThreadId = std::this_thread::get_id();

struct TQueuedCall {
  const std::function<void()>* Proc;
  bool Done = false;  // guarded by the dispatcher's lock
};

// The dispatcher's queue, and the count of running threads, share one lock
// so that a finishing thread can wake a main thread that waits for either.
struct TDispatcher {
  std::mutex Lock;
  std::condition_variable Signal;
  std::deque<TQueuedCall*> Calls;
  struct TPosted {
    uint64_t Window;
    int32_t Message;
    uint64_t Value1;
    int64_t Value2;
  };
  std::deque<TPosted> Posted;
  std::map<uint64_t, std::shared_ptr<TMessageHandler>> Windows;
  uint64_t NextWindow = 1;
  uint64_t Wakes = 0;
  int Running = 0;
  int WakeHandle = -1;  // the eventfd of MainThreadWakeHandle, once made
};

TDispatcher& Dispatcher() {
  static TDispatcher* d = new TDispatcher;  // never destroyed: threads may outlive static destruction
  return *d;
}

TClock::time_point DeadlineAfter(int64_t AMilliSeconds) {
  return AMilliSeconds < 0 ? TClock::time_point::max() : TClock::now() + std::chrono::milliseconds(AMilliSeconds);
}

int64_t MilliSecondsUntil(TClock::time_point ADeadline) {
  if (ADeadline == TClock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return left < 0 ? 0 : left;
}

// A wait on ASignal until APredicate or the deadline (time_point::max: none).
template <class TPredicate>
bool WaitUntil(std::condition_variable& ASignal, std::unique_lock<std::mutex>& ALock, TClock::time_point ADeadline,
               TPredicate APredicate) {
  if (ADeadline == TClock::time_point::max()) {
    ASignal.wait(ALock, APredicate);
    return true;
  }
  return ASignal.wait_until(ALock, ADeadline, APredicate);
}

// Pumps the dispatcher on the main thread until ADone or the deadline.
template <class TPredicate>
bool PumpUntil(TPredicate ADone, TClock::time_point ADeadline) {
  for (;;) {
    if (ADone()) return true;
    const int64_t left = MilliSecondsUntil(ADeadline);
    if (left == 0) return ADone();
    CheckSynchronize(left < 0 || left > 50 ? 50 : left);
  }
}

// Under the dispatcher's lock: something is there for the main thread.
void SignalWakeHandle(TDispatcher& ADispatcher) {
  if (ADispatcher.WakeHandle < 0) return;
  const uint64_t one = 1;
  // Non-blocking; a counter that is full is readable already.
  [[maybe_unused]] const ssize_t n = ::write(ADispatcher.WakeHandle, &one, sizeof one);
}

}  // namespace

TThread::TThread() = default;

TThread::~TThread() { TerminateAndJoin(); }

void TThread::Start() {
  std::lock_guard<std::mutex> j(FJoinLock);
  std::lock_guard<std::mutex> g(FLock);
  if (FLaunched.load()) throw EThreadError("Cannot call Start on a running or terminated thread");
  {
    std::lock_guard<std::mutex> d(Dispatcher().Lock);
    ++Dispatcher().Running;
  }
  try {
    FThread = std::thread([this] { Run(); });
  } catch (...) {
    std::lock_guard<std::mutex> d(Dispatcher().Lock);
    --Dispatcher().Running;
    throw;
  }
  FLaunched.store(true);
}

void TThread::Resume() {
  if (Suspended()) {
    try {
      Start();
    } catch (const EThreadError&) {
      // Another caller launched it meanwhile.
    }
  }
}

void TThread::Run() {
  FHandle.store(static_cast<uint64_t>(::syscall(SYS_gettid)));
  try {
    Execute();
  } catch (...) {
    std::lock_guard<std::mutex> g(FLock);
    FFatalException = std::current_exception();
  }
  TNotifyEvent handler;
  {
    std::lock_guard<std::mutex> g(FLock);
    handler = FOnTerminate;
  }
  if (handler) {
    try {
      Synchronize([&] { handler(this); });
    } catch (...) {
      std::lock_guard<std::mutex> g(FLock);
      if (!FFatalException) FFatalException = std::current_exception();
    }
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FFinished.store(true);
  }
  FFinishedSignal.notify_all();
  {
    std::lock_guard<std::mutex> d(Dispatcher().Lock);
    --Dispatcher().Running;
    ++Dispatcher().Wakes;
    SignalWakeHandle(Dispatcher());
  }
  Dispatcher().Signal.notify_all();
}

bool TThread::WaitFor(int64_t AMilliSeconds) {
  if (!FLaunched.load()) return true;
  if (FThread.get_id() == std::this_thread::get_id()) return Finished();
  const auto deadline = DeadlineAfter(AMilliSeconds);
  if (IsMainThread()) return PumpUntil([this] { return Finished(); }, deadline);
  std::unique_lock<std::mutex> g(FLock);
  return WaitUntil(FFinishedSignal, g, deadline, [this] { return FFinished.load(); });
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFatalException;
}

void TThread::SetOnTerminate(TNotifyEvent AHandler) {
  std::lock_guard<std::mutex> g(FLock);
  FOnTerminate = std::move(AHandler);
}

void TThread::TerminateAndJoin() {
  Terminate();
  std::lock_guard<std::mutex> g(FJoinLock);
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    // Released by its own body: the thread ends by itself right after.
    FThread.detach();
    return;
  }
  WaitFor(-1);
  FThread.join();
}

bool IsMainThread() { return std::this_thread::get_id() == GMainThreadId; }

void Synchronize(const std::function<void()>& AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  std::exception_ptr failure;
  const std::function<void()> guarded = [&] {
    try {
      AProc();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  TQueuedCall call{&guarded};
  TDispatcher& d = Dispatcher();
  {
    std::unique_lock<std::mutex> g(d.Lock);
    d.Calls.push_back(&call);
    SignalWakeHandle(d);
    d.Signal.notify_all();
    d.Signal.wait(g, [&] { return call.Done; });
  }
  if (failure) std::rethrow_exception(failure);
}

int CheckSynchronize(int64_t AMilliSeconds) {
  if (!IsMainThread()) return 0;
  TDispatcher& d = Dispatcher();
  std::deque<TQueuedCall*> calls;
  std::deque<TDispatcher::TPosted> posted;
  {
    std::unique_lock<std::mutex> g(d.Lock);
    const uint64_t wakes = d.Wakes;
    const auto ready = [&] { return !d.Calls.empty() || !d.Posted.empty() || d.Wakes != wakes; };
    if (!ready() && AMilliSeconds != 0) WaitUntil(d.Signal, g, DeadlineAfter(AMilliSeconds), ready);
    if (d.WakeHandle >= 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(d.WakeHandle, &count, sizeof count);
    }
    calls.swap(d.Calls);
    posted.swap(d.Posted);
  }
  for (TQueuedCall* call : calls) {
    (*call->Proc)();
    std::lock_guard<std::mutex> g(d.Lock);
    call->Done = true;
  }
  if (!calls.empty()) d.Signal.notify_all();
  for (const auto& m : posted) {
    std::shared_ptr<TMessageHandler> handler;
    {
      std::lock_guard<std::mutex> g(d.Lock);
      const auto it = d.Windows.find(m.Window);
      if (it != d.Windows.end()) handler = it->second;
    }
    if (handler) (*handler)(m.Message, m.Value1, m.Value2);
  }
  return static_cast<int>(calls.size() + posted.size());
}

void WakeMainThread() {
  {
    std::lock_guard<std::mutex> g(Dispatcher().Lock);
    ++Dispatcher().Wakes;
    SignalWakeHandle(Dispatcher());
  }
  Dispatcher().Signal.notify_all();
}

int MainThreadWakeHandle() {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> g(d.Lock);
  if (d.WakeHandle < 0) {
    d.WakeHandle = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.WakeHandle < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Whatever is queued already must not wait for the next call.
    if (!d.Calls.empty() || !d.Posted.empty()) SignalWakeHandle(d);
  }
  return d.WakeHandle;
}

uint64_t AllocateMessageWindow(TMessageHandler AHandler) {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> g(d.Lock);
  const uint64_t handle = d.NextWindow++;
  d.Windows[handle] = std::make_shared<TMessageHandler>(std::move(AHandler));
  return handle;
}

void DeallocateMessageWindow(uint64_t AHandle) {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> g(d.Lock);
  d.Windows.erase(AHandle);
}

bool PostMessage(uint64_t AHandle, int32_t AMessage, uint64_t AValue1, int64_t AValue2) {
  TDispatcher& d = Dispatcher();
  {
    std::lock_guard<std::mutex> g(d.Lock);
    if (d.Windows.count(AHandle) == 0) return false;
    d.Posted.push_back({AHandle, AMessage, AValue1, AValue2});
    SignalWakeHandle(d);
  }
  d.Signal.notify_all();
  return true;
}

int RunningThreadCount() {
  std::lock_guard<std::mutex> g(Dispatcher().Lock);
  return Dispatcher().Running;
}

bool WaitForAllThreads(int64_t AMilliSeconds) {
  const auto deadline = DeadlineAfter(AMilliSeconds);
  if (IsMainThread()) return PumpUntil([] { return RunningThreadCount() == 0; }, deadline);
  TDispatcher& d = Dispatcher();
  std::unique_lock<std::mutex> g(d.Lock);
  return WaitUntil(d.Signal, g, deadline, [&] { return d.Running == 0; });
}

}  // namespace platform
