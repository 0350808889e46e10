// The debugger output: lines that only someone watching the program reads,
// as a debugger shows them on Windows. A line goes to
// standard error, whole, only when someone watches:
// - $HALVORA_DEBUG_OUTPUT is "1": always;
// - $HALVORA_DEBUG_OUTPUT is "0": never;
// - otherwise: when standard error is a terminal.
// Under systemd standard error is the journal, no terminal, so the journal
// gets none of these lines; the event-log target's lines reach it through
// syslog instead. The choice is made once, at the first line, for the whole
// process. Lines of different threads are never interleaved.
#pragma once

#include <string_view>

namespace platform {

void OutputDebugString(std::string_view ALine);

}  // namespace platform
