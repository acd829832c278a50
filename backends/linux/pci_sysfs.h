// PCI configuration space through sysfs: <sysfs>/bus/pci/devices/0000:BB:DD.F/config holds
// the configuration space of each function the kernel found. The folder is listed once; a
// function without an entry is absent and reads all ones, as a master abort on the bus does.
// Only domain 0 is reachable: the entry points and mechanism #1 name no domain.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace linuxhw {

class PciSysfs {
public:
    explicit PciSysfs(const std::string& sysfs);
    ~PciSysfs();
    PciSysfs(const PciSysfs&) = delete;
    PciSysfs& operator=(const PciSysfs&) = delete;

    // The dword at byte `offset` (a multiple of 4) of a function's configuration space. All
    // ones for an absent function and beyond the end of its space. When the read cannot be
    // made, all ones and `refusal` says why.
    std::uint32_t ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                            unsigned offset, std::string& refusal);

    int PresentFunctions() const { return int(functions_.size()); }

private:
    struct Function {
        std::string config;  // path of the config file
        int fd = -1;         // opened at the first read, kept for the process
        off_t size = 0;      // 256, or 4096 with extended configuration space
        std::string openError;
    };
    bool Open(Function& f);

    std::map<std::uint32_t, Function> functions_;  // by bus << 8 | device << 3 | function
    std::string listingError_;                     // the folder could not be listed
};

}  // namespace linuxhw
