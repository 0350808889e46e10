// The description of an installed service, as the service list shows it.
#pragma once

#include <string>

namespace qtk {

// Writes "Description" under the machine key
// SYSTEM\CurrentControlSet\Services\<AServiceName>, creating the key, which
// systemd sees as the unit's Description=. False when the key cannot be
// opened for writing (not root); when the key opens but the value cannot be
// stored, the registry's error is raised.
bool SetServiceDescription(const std::string& AServiceName, const std::string& ADescription);

}  // namespace qtk
