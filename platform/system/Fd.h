// A file descriptor owned by one scope: closed when the owner goes, unless
// it was released; and writing a whole buffer to a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

class TFd {
 public:
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

// Writes all of ABytes, going on after short writes and EINTR. Returns 0, or
// the errno of the failing write (EIO for a write that wrote nothing).
inline int WriteAll(int AFd, std::string_view ABytes) {
  size_t done = 0;
  while (done < ABytes.size()) {
    const ssize_t n = ::write(AFd, ABytes.data() + done, ABytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace platform
