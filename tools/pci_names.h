// The vendor's and device's names of a PCI function from the system's PCI ID database, through
// libpci where the tool was built with it (Linux). QUENTAR_PCI_IDS names another database file,
// which is then the only source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/evidence.h"

namespace tool {

PciNames PciIdNames(std::uint16_t vendor, std::uint16_t device);

// Why no names can be given ("this quentar was built without libpci"), or nullopt.
std::optional<std::string> PciNamesUnavailable();

}  // namespace tool
