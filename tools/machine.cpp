// DMI names of the machine, read from sysfs as any user may (the serial numbers, readable by
// root alone, are not read).
#include "tools/machine.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tool {

const char* const kDmiAttributes[5] = {"board_vendor", "board_name", "board_version",
                                       "sys_vendor", "product_name"};

std::optional<std::string> MachineNames::Get(const char* name) const {
    for (const auto& [attribute, value] : attributes)
        if (attribute == name) return value;
    return std::nullopt;
}

std::string SysfsFolder() {
#if defined(__linux__)
    // The hardware library's own root; a set-user-ID run takes none from its caller.
    const char* root = secure_getenv("VIVUZORE_SYSFS");
    return root && *root ? root : "/sys";
#else
    return "/sys";
#endif
}

std::optional<MachineNames> ReadMachineNames() {
    return ReadMachineNames({std::begin(kDmiAttributes), std::end(kDmiAttributes)});
}

std::optional<MachineNames> ReadMachineNames(const std::vector<const char*>& attributes) {
#if defined(__linux__)
    MachineNames names;
    names.folder = SysfsFolder() + "/class/dmi/id";
    for (const char* attribute : attributes) {
        std::ifstream file(names.folder + "/" + attribute);
        std::string value;
        if (!file || !std::getline(file, value)) continue;
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
        if (!value.empty()) names.attributes.push_back({attribute, value});
    }
    return names;
#else
    (void)attributes;
    return std::nullopt;
#endif
}

std::string MachineText(const MachineNames& names) {
    const auto joined = [&names](std::initializer_list<const char*> attributes) {
        std::string text;
        for (const char* attribute : attributes)
            if (const auto value = names.Get(attribute))
                text += (text.empty() ? "" : " ") + *value;
        return text;
    };
    const std::string board = joined({"board_vendor", "board_name", "board_version"});
    const std::string system = joined({"sys_vendor", "product_name"});
    if (board.empty() && system.empty())
        return "the machine is not named: nothing readable in " + names.folder;
    if (board.empty()) return "system " + system;
    return "board " + board + (system.empty() ? "" : ", system " + system);
}

}  // namespace tool
