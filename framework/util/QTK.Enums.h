// Program-wide constants of the framework.
#pragma once

#include <string>

namespace qtk {

// The folder of the running program's own executable, ending with "/".
// Read once, on first use.
const std::string& ApplicationFolder();

}  // namespace qtk
