// Trusted files: the walk with the policy of a file that root's settings or
// code come from.
#include "files/TrustedFile.h"

#include <unistd.h>

#include "files/Files.h"

namespace platform {

bool RunsAsRoot() { return ::geteuid() == 0; }

std::string TrustedFilePath(const std::string& APath) {
  const TWalkPolicy trusted{.ClosedWay = true, .StickyAbove = true, .FollowLastLink = true, .ClosedLast = true};
  return WalkPath(APath, trusted).Path;
}

std::string CheckedFilePath(const std::string& APath) { return RunsAsRoot() ? TrustedFilePath(APath) : APath; }

std::string ReadCheckedFileBytes(const std::string& APath) {
  if (!RunsAsRoot()) return ReadFileBytes(APath);
  return ReadFileBytes(TrustedFilePath(APath));
}

}  // namespace platform
