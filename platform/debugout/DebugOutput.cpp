#include "debugout/DebugOutput.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

void OutputDebugString(std::string_view ALine) {
  // One write(2) per line, so concurrent lines stay whole.
  std::string line(ALine);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing debugger output
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace platform
