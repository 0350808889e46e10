// The tests' clock: a wall time and a monotonic count under one lock.
#include "FakeClock.h"

#include <chrono>
#include <thread>

namespace halvora::test {

TFakeClock::TFakeClock(qtk::TDateTime AStart, int64_t ARealSleepMicroSeconds)
    : FNow(AStart), FRealSleepMicroSeconds(ARealSleepMicroSeconds) {}

qtk::TDateTime TFakeClock::Now() {
  std::lock_guard<std::mutex> g(FLock);
  return FNow;
}

int64_t TFakeClock::MonotonicMilliSeconds() {
  std::lock_guard<std::mutex> g(FLock);
  return FMonotonic;
}

// A positive real sleep pauses the calling thread for that many microseconds. The clocks then move
// by the requested amount, and zero or negative requests leave them unchanged.
void TFakeClock::Sleep(int64_t AMilliSeconds) {
  if (FRealSleepMicroSeconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(FRealSleepMicroSeconds));
  if (AMilliSeconds > 0) Advance(AMilliSeconds);
}

// Both clocks move together: Advance(1500) adds 1500 to the monotonic count and 1.5 seconds to the
// wall time.
void TFakeClock::Advance(int64_t AMilliSeconds) {
  std::lock_guard<std::mutex> g(FLock);
  FMonotonic += AMilliSeconds;
  FNow = qtk::IncMilliSecond(FNow, AMilliSeconds);
}

// Only the wall time moves, so intervals measured with MonotonicMilliSeconds see no jump.
void TFakeClock::ShiftWallClock(int64_t AMilliSeconds) {
  std::lock_guard<std::mutex> g(FLock);
  FNow = qtk::IncMilliSecond(FNow, AMilliSeconds);
}

}  // namespace halvora::test
