// A child process that holds a file open for a while, for tests of
// exclusive access.
#pragma once

#include <sys/types.h>

#include <string>

namespace halvora::test {

class TFileHolder {
 public:
  // Forks a child that opens AFile for reading, tells us so, keeps it open
  // for AMilliSeconds and exits. Returns once the file is open.
  TFileHolder(const std::string& AFile, int AMilliSeconds);
  ~TFileHolder();  // waits for the child
  TFileHolder(const TFileHolder&) = delete;
  TFileHolder& operator=(const TFileHolder&) = delete;
  void Wait();

 private:
  pid_t FPid = -1;
};

}  // namespace halvora::test
