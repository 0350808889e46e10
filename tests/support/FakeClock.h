// A clock for tests, put in through the clock seam (QTK.Clock.h): time moves
// only when a test or a sleep moves it, so that hour-long time-outs pass in
// milliseconds. Sleeping advances both the wall clock and the monotonic
// count by the time asked for, after yielding for a moment of real time so
// that other threads get to run. Any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "QTK.Clock.h"
#include "QTK.DateTime.h"

namespace halvora::test {

class TFakeClock : public qtk::IClock {
 public:
  explicit TFakeClock(qtk::TDateTime AStart, int64_t ARealSleepMicroSeconds = 200);
  qtk::TDateTime Now() override;
  int64_t MonotonicMilliSeconds() override;
  void Sleep(int64_t AMilliSeconds) override;
  void Advance(int64_t AMilliSeconds);
  // Moves only the wall clock, as a change of summer time would.
  void ShiftWallClock(int64_t AMilliSeconds);

 private:
  std::mutex FLock;
  qtk::TDateTime FNow;
  int64_t FMonotonic = 0;
  int64_t FRealSleepMicroSeconds;
};

}  // namespace halvora::test
