// A program of the build run as a child process, for the end-to-end tests:
// started with the test's environment, its output kept in a file, signalled
// and waited for with a bound, and killed when the test leaves early.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "Wait.h"

namespace halvora::test {

class TChildProcess {
 public:
  // Starts AProgram with AArguments (argv[0] is AProgram); standard output
  // and error go to AOutputFile (appended) when it is not empty. Throws when
  // the program cannot be started.
  TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArguments,
                const std::string& AOutputFile = "");
  // Kills a child that still runs and reaps it.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  void Signal(int ASignal);
  // The wait status once the child has ended within ATimeout, else -1 (the
  // child runs on).
  int WaitForExit(std::chrono::milliseconds ATimeout);
  bool Running();

 private:
  pid_t FPid = -1;
  int FStatus = -1;
};

}  // namespace halvora::test
