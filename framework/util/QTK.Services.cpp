// The service description, written as a registry value that the platform
// reflects into systemd.
#include "QTK.Services.h"

#include "registry/Registry.h"

namespace qtk {

bool SetServiceDescription(const std::string& AServiceName, const std::string& ADescription) {
  auto key = platform::TRegistryKey::Open(platform::THive::LocalMachine,
                                          "SYSTEM\\CurrentControlSet\\Services\\" + AServiceName, true, true);
  if (!key) return false;
  key->WriteString("Description", ADescription);
  return true;
}

}  // namespace qtk
