// The self-pipe behind the stop signals of the desktop programs. The handler
// does only what is safe in a signal handler, one write(2) of a byte to a
// non-blocking pipe with errno kept; everything else happens when the main
// thread reads the pipe. It is installed once, at the first use, and with
// SA_RESTART, so that no other system call of the program fails with EINTR
// because of it.
#include "system/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

int gPipe[2] = {-1, -1};
std::once_flag gInstalled;

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe is readable already; nothing is lost by dropping the byte.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

void Install() {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    if (::sigaction(signal, &action, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "sigaction");
}

}  // namespace

int StopSignalHandle() {
  std::call_once(gInstalled, Install);
  return gPipe[0];
}

bool TakeStopSignals() {
  bool any = false;
  char buffer[64];
  while (::read(StopSignalHandle(), buffer, sizeof buffer) > 0) any = true;
  return any;
}

}  // namespace platform
