// The sink of the debugger output target. Each line goes to standard error in
// a single write(2), which keeps the lines of different threads apart without
// a lock; systemd passes the stream on to the journal. A write that fails is
// dropped: there is nowhere left to report it.
#include "debugout/DebugOutput.h"

#include <unistd.h>

#include <string>

#include "system/Fd.h"

namespace platform {

void OutputDebugString(std::string_view ALine) {
  // One write(2) per line, so concurrent lines stay whole.
  std::string line(ALine);
  line += '\n';
  // Nowhere to report a failing debugger output.
  WriteAll(STDERR_FILENO, line);
}

}  // namespace platform
