#include "TestEnv.h"

#include <cstdlib>

namespace halvora::test {

void TScopedEnv::Set(const std::string& AName, const std::string& AValue) {
  if (!FSaved.contains(AName)) {
    const char* old = std::getenv(AName.c_str());
    FSaved[AName] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(AName.c_str(), AValue.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
  for (const auto& [name, value] : FSaved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

}  // namespace halvora::test
