// Child processes for tests: one that holds a file open for a while, for
// tests of exclusive access, and one that runs as an ordinary user, for tests
// of what needs root.
#pragma once

#include <sys/types.h>

#include <functional>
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

// Runs ABody in a forked child as the user "nobody" when the test runs as
// root, else as the test's own user, and returns the child's exit code (-1
// when it did not exit). The child makes no thread. A folder that the child
// must not write is made 0555: root's folder is then closed to nobody, and an
// ordinary user's own folder to its owner.
int RunAsOrdinaryUser(const std::function<int()>& ABody);

}  // namespace halvora::test
