// The stop signals of a desktop program: SIGTERM, SIGINT and SIGHUP (sent
// when the session ends) make a descriptor readable instead of ending the
// process at once, so that the program can stop its threads and exit
// through its own event loop.
//
// The handler only writes one byte to a pipe; the program reads the
// descriptor on its main thread. The signals are caught, not blocked, so a
// program started from this one gets the default actions back.
#pragma once

namespace platform {

// Installs the handlers on the first call and returns the descriptor to
// watch, non-blocking; later calls return the same one. Throws
// std::system_error when the pipe or a handler cannot be set up.
int StopSignalHandle();

// Reads what is waiting on the descriptor; whether a stop signal came.
bool TakeStopSignals();

}  // namespace platform
