// The clock seam. Every reading of the time and every sleep in the system
// goes through the one installed clock, so a test that installs a fake clock
// moves the whole system's time, time-outs included. The clock's slot and
// lock are never destroyed: the logger's last line at exit still reads the
// clock after the ordinary statics are gone.
#include "QTK.Clock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace qtk {
namespace {

class TSystemClock : public IClock {
 public:
  TDateTime Now() override { return FromSystemTime(std::chrono::system_clock::now()); }
  int64_t MonotonicMilliSeconds() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void Sleep(int64_t AMilliSeconds) override {
    if (AMilliSeconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(AMilliSeconds));
  }
};

// Never destroyed: the logger's closing line at exit still reads the clock
// after the ordinary statics are gone.
std::mutex& ClockLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<IClock>& ClockSlot() {
  static auto* clock = new std::shared_ptr<IClock>(std::make_shared<TSystemClock>());
  return *clock;
}

std::shared_ptr<IClock> Current() {
  std::lock_guard<std::mutex> g(ClockLock());
  return ClockSlot();
}

}  // namespace

void InstallClock(std::shared_ptr<IClock> AClock) {
  if (!AClock) AClock = std::make_shared<TSystemClock>();
  std::lock_guard<std::mutex> g(ClockLock());
  ClockSlot() = std::move(AClock);
}

TDateTime Now() { return Current()->Now(); }
int64_t MonotonicMilliSeconds() { return Current()->MonotonicMilliSeconds(); }
void Sleep(int64_t AMilliSeconds) { Current()->Sleep(AMilliSeconds); }
uint32_t GetTickCount() { return static_cast<uint32_t>(MonotonicMilliSeconds()); }

}  // namespace qtk
