// Program-wide constants of the framework.
#pragma once

#include <string>

namespace qtk {

// Where this program's executable lies, with a trailing "/"; looked up on
// first use and then kept, so a later change of the working folder or of the
// path it was started by makes no difference.
const std::string& ApplicationFolder();

}  // namespace qtk
