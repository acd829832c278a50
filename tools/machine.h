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

// Linux: the sysfs root that the hardware library reads, VIVUZORE_SYSFS else /sys (a
// set-user-ID run takes none from its caller).
std::string SysfsFolder();

// Nullopt where the platform has no such names (Win32). By default the attributes of
// kDmiAttributes, else those named, in their order.
std::optional<MachineNames> ReadMachineNames();
std::optional<MachineNames> ReadMachineNames(const std::vector<const char*>& attributes);

// "ASUSTeK P5Q (Rev 1.xx), in an ASUSTeK P5Q system", or why nothing names it.
std::string MachineText(const MachineNames& names);

}  // namespace tool
