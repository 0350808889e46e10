// File-name masks, matched by our own rules rather than the shell's.
//
// Only "*" (any run of characters, also none) and "?" (exactly one
// character) are wildcards; every other character, "[", "]" and "\"
// included, stands for itself. The letters A to Z match without regard to
// case; other letters must match exactly. Names and masks are UTF-8 and
// "?" stands for one code point.
//
// Two forms keep their meaning from file searches elsewhere: a mask that
// ends with ".*" also matches the name without that extension ("*.*" thus
// matches every name, "job.*" also "job"), and a mask that ends with "."
// matches only names without a dot ("*." is every name without a dot).
//
// A name found on disk is never used as a mask: callers build masks from
// their own constants and configured names.
#pragma once

#include <string_view>

namespace platform {

bool MatchesMask(std::string_view AName, std::string_view AMask);

}  // namespace platform
