// The tests' pseudo-terminal.
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace halvora::test {

TPseudoTerminal::TPseudoTerminal() {
  // O_NONBLOCK lets Read return when no output is waiting; O_NOCTTY keeps the test process from
  // taking the terminal as its controlling terminal.
  FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) {
    // errno is saved before close can change it.
    const int error = errno;
    if (FMaster >= 0) ::close(FMaster);
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(error));
  }
  char name[128];
  // ptsname_r writes into this buffer rather than a shared static one, so tests on several threads
  // do not clash.
  if (::ptsname_r(FMaster, name, sizeof name) != 0) {
    ::close(FMaster);
    throw std::runtime_error("no name for the pseudo-terminal");
  }
  FSlavePath = name;
}

TPseudoTerminal::~TPseudoTerminal() {
  if (FMaster >= 0) ::close(FMaster);
}

const std::string& TPseudoTerminal::Read() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
    // Each read appends to FRead, so the returned text grows from call to call.
    if (n > 0) FRead.append(buffer, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EAGAIN: nothing more now; EIO: no writer is left
  }
  return FRead;
}

}  // namespace halvora::test
