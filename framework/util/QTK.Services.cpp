// The service description, kept by the registry store.
#include "QTK.Services.h"

#include "registry/Registry.h"

namespace qtk {

bool SetServiceDescription(const std::string& AServiceName, const std::string& ADescription) {
  return platform::WriteServiceDescription(AServiceName, ADescription);
}

}  // namespace qtk
