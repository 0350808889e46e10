// A program of the build run as a child process, for the end-to-end tests:
// started with the test's environment, its output kept in a file, signalled
// and waited for with a bound. The child leads a process group of its own,
// and when the object goes, the whole group is killed: a program that the
// child started in turn (a "sleep" under "flock") ends with the test too.
//
// In a sanitized build (HALVORA_ASAN, HALVORA_TSAN) the programs that a test
// starts are sanitized too, and a report of theirs fails the test, however
// the program ends and whether or not the test looks at how: once the child
// has ended, the output it wrote since it started (its output file when
// that is a regular file, or, without one, a file in memory that is then
// copied to the test's standard error; a terminal is the test's to read) is
// looked through for the sanitizers' reports, and each one found is a
// failure of the test with the report's text. The programs that a child
// starts write to the same output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "Wait.h"

namespace halvora::test {

// Whether this is a sanitized build, whose programs report to their output.
#ifdef HALVORA_SANITIZED
inline constexpr bool SanitizedBuild = true;
#else
inline constexpr bool SanitizedBuild = false;
#endif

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
  // Once the child has ended: its output since it started, looked through
  // for sanitizer reports (a sanitized build only).
  void CheckOutput();

  pid_t FPid = -1;
  int FStatus = -1;
  std::string FOutputFile;
  // Where the child's output file stood when it started.
  long long FOutputStart = 0;
  // The file in memory that takes the output of a child without an output
  // file, in a sanitized build; -1 otherwise.
  int FCapture = -1;
  bool FChecked = false;
};

}  // namespace halvora::test
