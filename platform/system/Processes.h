// The running processes of the system, as /proc shows them.
//
// A process's name is the file name, without folder, of its executable:
// the target of /proc/<pid>/exe, or, where that link cannot be read (a
// process of another user without root), the first argument of its
// command line. "comm" is not used: the kernel cuts it to 15 characters.
// The " (deleted)" that the kernel appends to the link of an executable
// that was replaced or removed while it runs is not part of the name.
// Kernel threads and zombies have neither and come with an empty name.
//
// A snapshot is one walk of /proc: processes that start or end meanwhile
// may or may not be in it, and nothing is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TProcessEntry {
  uint32_t ProcessId = 0;
  std::string Name;
};

// Every process visible in /proc, the caller included, in the order of the
// walk. Empty when /proc cannot be read.
std::vector<TProcessEntry> ProcessSnapshot();

// getpid().
uint32_t CurrentProcessId();

// The wall-clock time at which this program was loaded (taken while its
// statics were made, before main): what an earlier run of the program left
// behind was written before it.
std::chrono::system_clock::time_point ProcessStartTime();

}  // namespace platform
