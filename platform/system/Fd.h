// A file descriptor with one owner, and writing a whole buffer to one.
//
// TFd closes the descriptor it holds when it goes, when it is reset, and
// when another is moved into it; Release hands the descriptor back without
// closing it. A TFd holding -1 holds nothing. Close reports the result of
// close(2), which is where some file systems report a failed write. Not
// thread-safe: one owner, one thread at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace platform {

class TFd {
 public:
  TFd() = default;
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& AOther) noexcept : FFd(AOther.Release()) {}
  TFd& operator=(TFd&& AOther) noexcept {
    if (this != &AOther) Reset(AOther.Release());
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // Closes the descriptor held, if any, and holds AFd instead.
  void Reset(int AFd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = AFd;
  }
  // Gives up the descriptor without closing it.
  int Release() { return std::exchange(FFd, -1); }
  // Closes the descriptor now; 0, or the errno of close(2). Holds nothing
  // afterwards either way.
  int Close() {
    if (FFd < 0) return 0;
    return ::close(Release()) == 0 ? 0 : errno;
  }

 private:
  int FFd = -1;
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
