// A forked child that holds a file open until the test lets it go.
#include "TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace halvora::test {

TFileHolder::TFileHolder(const std::string& AFile, int AMilliSeconds) {
  int ready[2];
  int release[2];
  // Two pipes: ready carries the child's report to the parent, and release lets the parent end the
  // child's wait.
  if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
  FPid = ::fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    // Only async-signal-safe calls from here on.
    const int fd = ::open(AFile.c_str(), O_RDONLY);
    // The child reports whether it opened the file, as '1' or '0'.
    const char ok = fd >= 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::close(release[1]);
    pollfd wait{release[0], POLLIN, 0};
    ::poll(&wait, 1, AMilliSeconds);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  FRelease = release[1];
  char ok = '0';
  // Blocks until the child reports. If the child died first, read returns 0 and n is not 1.
  const ssize_t n = ::read(ready[0], &ok, 1);
  ::close(ready[0]);
  if (n != 1 || ok != '1') throw std::runtime_error("child could not open " + AFile);
}

void TFileHolder::Release() {
  // FRelease and FPid are set to -1 once done, so a second Release, or the destructor after one,
  // does nothing.
  if (FRelease >= 0) {
    ::close(FRelease);
    FRelease = -1;
  }
  if (FPid > 0) {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
  }
}

TFileHolder::~TFileHolder() { Release(); }

}  // namespace halvora::test
