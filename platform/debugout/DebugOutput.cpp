// The sink of the debugger output target. Each line goes to standard error in
// a single write(2), which keeps the lines of different threads apart without
// a lock. A write that fails is dropped: there is nowhere left to report it.
#include "debugout/DebugOutput.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "system/Fd.h"

namespace platform {
namespace {

bool Watched() {
  const char* asked = std::getenv("HALVORA_DEBUG_OUTPUT");
  if (asked != nullptr && std::strcmp(asked, "1") == 0) return true;
  if (asked != nullptr && std::strcmp(asked, "0") == 0) return false;
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace

void OutputDebugString(std::string_view ALine) {
  // Once per process: the environment is read before the threads that log
  // may change it, and an idle service pays no system call per line.
  static const bool watched = Watched();
  if (!watched) return;
  std::string line(ALine);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

}  // namespace platform
