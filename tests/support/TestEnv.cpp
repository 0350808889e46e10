// Environment variables set for a test, its signal mask, and the
// registry's folders.
#include "TestEnv.h"

#include <pthread.h>

#include <cstdlib>

namespace halvora::test {

void TScopedEnv::Set(const std::string& AName, const std::string& AValue) {
  // Only the first Set of a name saves the old value, so later Sets of the same name still restore
  // the value from before the first one.
  if (!FSaved.contains(AName)) {
    const char* old = std::getenv(AName.c_str());
    // nullopt marks a variable that was unset; the destructor then removes it instead of setting
    // it.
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

// A null new set only reads the current mask.
TScopedSignalMask::TScopedSignalMask() { ::pthread_sigmask(SIG_SETMASK, nullptr, &FSaved); }

TScopedSignalMask::~TScopedSignalMask() { ::pthread_sigmask(SIG_SETMASK, &FSaved, nullptr); }

// Env is declared after Tmp, so it restores the variables before the folder is removed.
TRegistryFolders::TRegistryFolders() {
  Env.Set("HALVORA_REGISTRY_ROOT", Tmp / "hklm");
  Env.Set("HALVORA_SYSTEMD_DIR", Tmp / "systemd");
  Env.Set("XDG_CONFIG_HOME", Tmp / "config");
}

}  // namespace halvora::test
