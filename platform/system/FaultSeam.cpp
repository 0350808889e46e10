// The crash seam of the end-to-end tests. The setting is read from
// HALVORA_FAULT_AT once and arrivals are counted atomically, so "<point>#<n>"
// means the n-th arrival in the whole process, whichever threads arrive. The
// kill is SIGKILL sent to the process itself, so that nothing a real kill
// would skip (handlers, destructors, buffered writes) runs.
#include "system/FaultSeam.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "system/Fd.h"

namespace platform {
namespace {

struct TFaultSetting {
  std::string Point;  // "" when unset
  long Arrival = 1;
};

const TFaultSetting& Setting() {
  static const TFaultSetting setting = [] {
    TFaultSetting s;
    const char* value = std::getenv("HALVORA_FAULT_AT");
    if (!value) return s;
    s.Point = value;
    if (const size_t hash = s.Point.find('#'); hash != std::string::npos) {
      s.Arrival = std::atol(s.Point.c_str() + hash + 1);
      s.Point.erase(hash);
    }
    return s;
  }();
  return setting;
}

std::atomic<long> GArrivals{0};

}  // namespace

void FaultPoint(const char* APoint) {
  const TFaultSetting& setting = Setting();
  if (setting.Point.empty() || setting.Point != APoint) return;
  if (GArrivals.fetch_add(1) + 1 != setting.Arrival) return;
  const std::string line = "fault seam: killed at " + setting.Point + "\n";
  WriteAll(STDERR_FILENO, line);
  ::kill(::getpid(), SIGKILL);
  // SIGKILL is not delivered later than this, but the compiler cannot know.
  ::_exit(137);
}

}  // namespace platform
