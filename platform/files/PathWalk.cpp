// Splitting a path into names and reading a link through its descriptor,
// for the walks that must judge every link on the way themselves.
#include "files/PathWalk.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files/FileError.h"

namespace platform {

std::deque<std::string> PathNames(const std::string& APath) {
  std::deque<std::string> names;
  size_t at = 0;
  while (at <= APath.size()) {
    const size_t slash = APath.find('/', at);
    const size_t end = slash == std::string::npos ? APath.size() : slash;
    if (end > at) names.push_back(APath.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::string LinkTargetOf(const TFd& ALink, const std::string& APath) {
  std::vector<char> buffer(256);
  for (;;) {
    // An empty name reads the link that ALink itself is.
    const ssize_t n = ::readlinkat(ALink.Get(), "", buffer.data(), buffer.size());
    if (n < 0) throw FileError(TFileStep::Open, errno, APath);
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
