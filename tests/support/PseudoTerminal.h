// A pseudo-terminal for a child process's output, for tests of what a
// program does when a person watches it: the child's standard output and
// error open SlavePath() (TChildProcess's output file) and so are a
// terminal, and the test reads what the child wrote from the master side.
#pragma once

#include <string>

namespace halvora::test {

class TPseudoTerminal {
 public:
  // Throws when no pseudo-terminal can be had.
  TPseudoTerminal();
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  const std::string& SlavePath() const { return FSlavePath; }
  // Everything written to the terminal so far, with what earlier calls
  // read; never blocks. The terminal turns each "\n" into "\r\n".
  const std::string& Read();

 private:
  int FMaster = -1;
  std::string FSlavePath;
  std::string FRead;
};

}  // namespace halvora::test
