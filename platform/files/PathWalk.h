// The two pieces of a walk that resolves a path one name at a time, with
// every link opened as itself (O_PATH|O_NOFOLLOW) so that its owner can be
// judged: the names of a path, and the target of a link read through the
// descriptor that was judged, never by looking its path up again.
#pragma once

#include <deque>
#include <string>

#include "system/Fd.h"

namespace platform {

// The most links one walk follows, as the kernel's own limit for a lookup.
inline constexpr int MaxWalkLinks = 40;

// The names of APath in order; empty ones ("//") are dropped, "." and ".."
// are kept for the walker to judge.
std::deque<std::string> PathNames(const std::string& APath);

// The target of the link ALink, opened with O_PATH|O_NOFOLLOW. Throws
// FileError (open step, naming APath) when it cannot be read.
std::string LinkTargetOf(const TFd& ALink, const std::string& APath);

}  // namespace platform
