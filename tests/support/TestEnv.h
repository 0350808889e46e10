// Environment variables set for the life of a test.
#pragma once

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

// The registry's machine hive (hklm/), the systemd folder (systemd/) and the
// user's configuration folder (config/) in a temporary folder, for the life
// of the object.
struct TRegistryFolders {
  TRegistryFolders();
  TTempFolder Tmp;
  TScopedEnv Env;
};

}  // namespace halvora::test
