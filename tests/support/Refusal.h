// What a judged walk, or a component built on one, makes of a path, as one
// text that a table of cases can compare.
#pragma once

#include <functional>
#include <string>

namespace halvora::test {

// "" when AUse returns; else the reason of an UntrustedPathError, the message
// of an IniFileError with EPERM (a refused writers' lock file), or "errno N"
// of any other FileError or IniFileError.
std::string Refusal(const std::function<void()>& AUse);

}  // namespace halvora::test
