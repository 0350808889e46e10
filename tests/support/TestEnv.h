// What a test changes in its process for its own life: environment
// variables, the signal mask, and the registry's folders.
#pragma once

#include <signal.h>

#include <map>
#include <optional>
#include <string>

#include "TestSupport.h"

namespace halvora::test {

class TScopedEnv {
 public:
  TScopedEnv() = default;
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;
  void Set(const std::string& AName, const std::string& AValue);

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// The calling thread's signal mask, given back when the object goes. The
// service host blocks its stop signals in the thread that runs it for the
// rest of the process, as a program's main thread wants; a test that runs
// the host on the test program's thread keeps this for its life, so that
// the tests after it, and the threads they start, get those signals again.
class TScopedSignalMask {
 public:
  TScopedSignalMask();
  ~TScopedSignalMask();
  TScopedSignalMask(const TScopedSignalMask&) = delete;
  TScopedSignalMask& operator=(const TScopedSignalMask&) = delete;

 private:
  sigset_t FSaved;
};

// The registry's machine hive (hklm/), the systemd folder (systemd/) and the
// user's configuration folder (config/) in a temporary folder, for the life
// of the object.
struct TRegistryFolders {
  TRegistryFolders();
  TTempFolder Tmp;
  TScopedEnv Env;
};

}  // namespace halvora::test
