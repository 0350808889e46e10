// The debugger output: one line to standard error, which systemd sends to
// the journal. Lines of different threads are never interleaved.
#pragma once

#include <string_view>

namespace platform {

void OutputDebugString(std::string_view ALine);

}  // namespace platform
