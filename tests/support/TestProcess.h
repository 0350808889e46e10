// A child process that holds a file open for a while, for tests of
// exclusive access.
#pragma once

#include <sys/types.h>

#include <string>

namespace halvora::test {

class TFileHolder {
 public:
  // Forks a child that opens AFile for reading, tells us so, and keeps it
  // open until Release() or, at the latest, for AMilliSeconds. Returns once
  // the file is open. Tests release the child themselves, so that a slow
  // machine cannot make the file close early.
  TFileHolder(const std::string& AFile, int AMilliSeconds);
  ~TFileHolder();  // releases and waits for the child
  TFileHolder(const TFileHolder&) = delete;
  TFileHolder& operator=(const TFileHolder&) = delete;
  // Lets the child close the file and exit, and waits for it.
  void Release();

 private:
  pid_t FPid = -1;
  int FRelease = -1;
};

}  // namespace halvora::test
