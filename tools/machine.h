// The machine the hardware answers for, as its firmware names it (Linux: the DMI attributes in
// <sysfs>/class/dmi/id, where <sysfs> is the hardware library's VIVUZORE_SYSFS, else /sys).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tool {

struct MachineNames {
    std::string folder;  // where they were read
    // Each DMI attribute that could be read, by its file name ("board_name"), in the order
    // of kDmiAttributes.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::optional<std::string> Get(const char* name) const;
};

// The attributes read, in order: the board's vendor, name and version, the system's vendor and
// product.
extern const char* const kDmiAttributes[5];

// Nullopt where the platform has no such names (Win32).
std::optional<MachineNames> ReadMachineNames();

// "ASUSTeK P5Q (Rev 1.xx), in an ASUSTeK P5Q system", or why nothing names it.
std::string MachineText(const MachineNames& names);

}  // namespace tool
