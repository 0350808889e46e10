// SetServiceDescription, through which a service gets the description that
// the service list shows. The registry store writes the value and reflects it
// as the unit's systemd drop-in before it keeps it, so the two never
// disagree; this file only passes the call on.
#include "QTK.Services.h"

#include "registry/Registry.h"

namespace qtk {

bool SetServiceDescription(const std::string& AServiceName, const std::string& ADescription) {
  return platform::WriteServiceDescription(AServiceName, ADescription);
}

}  // namespace qtk
