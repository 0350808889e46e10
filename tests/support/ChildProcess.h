// A program of the build run as a child process, for the end-to-end tests:
// started with the test's environment, its output kept in a file, signalled
// and waited for with a bound. The child leads a process group of its own,
// and when the object goes, the whole group is killed: a program that the
// child started in turn (a "sleep" under "flock") ends with the test too.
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
  // Kills the child's process group, the child with whatever it started
  // and left running, and reaps the child.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // To the child alone, while it runs.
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
