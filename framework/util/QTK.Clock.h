// The one clock seam of the system. Everything that reads the wall clock,
// measures elapsed time or sleeps goes through here, so that tests can put
// in a clock on which hour-long time-outs pass in milliseconds.
#pragma once

#include <cstdint>
#include <memory>

#include "QTK.DateTime.h"

namespace qtk {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDateTime Now() = 0;                // local date-time
  virtual int64_t MonotonicMilliSeconds() = 0;  // never goes back
  virtual void Sleep(int64_t AMilliSeconds) = 0;
};

// The clock in force. Install(nullptr) goes back to the system clock.
void InstallClock(std::shared_ptr<IClock> AClock);

TDateTime Now();
int64_t MonotonicMilliSeconds();
void Sleep(int64_t AMilliSeconds);
// GetTickCount: the monotonic milliseconds cut to 32 bits.
uint32_t GetTickCount();

// Installs a clock for the life of the object (tests).
class TScopedClock {
 public:
  explicit TScopedClock(std::shared_ptr<IClock> AClock) { InstallClock(std::move(AClock)); }
  ~TScopedClock() { InstallClock(nullptr); }
  TScopedClock(const TScopedClock&) = delete;
  TScopedClock& operator=(const TScopedClock&) = delete;
};

}  // namespace qtk
