// The debugger output: one write of one line to standard error.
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
