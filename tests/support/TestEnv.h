// Environment variables set for the life of a test.
#pragma once

#include <map>
#include <optional>
#include <string>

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

}  // namespace halvora::test
