// PCI configuration space through sysfs: <sysfs>/bus/pci/devices/0000:BB:DD.F/config holds
// the configuration space of each function the kernel found. The folder is listed once; a
// function without an entry is absent and reads all ones, as a master abort on the bus does.
// Only domain 0 is reachable: the entry points and mechanism #1 name no domain.
#pragma once

#include <sys/types.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backends/entry_points.h"
#include "backends/linux/reasons.h"

namespace linuxhw {

class PciSysfs {
    struct Function;

public:
    explicit PciSysfs(const std::string& sysfs);
    ~PciSysfs();
    PciSysfs(const PciSysfs&) = delete;
    PciSysfs& operator=(const PciSysfs&) = delete;

    // Why a read could not be made, kept until its words are needed.
    struct Refusal {
        enum class Kind : std::uint8_t { None, Listing, Open, Read, PastEnd } kind = Kind::None;
        const Function* function = nullptr;
        int error = 0;
        unsigned offset = 0;
        explicit operator bool() const { return kind != Kind::None; }
    };

    // The dword at byte `offset` (a multiple of 4) of a function's configuration space. All
    // ones for an absent function and beyond the end of its space. When the read cannot be
    // made, all ones and `refusal` says why; else `refusal` is left as it was.
    std::uint32_t ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                            unsigned offset, Refusal& refusal) {
        const std::uint32_t key = std::uint32_t(bus) << 8 | std::uint32_t(device) << 3 | function;
        if (listingError_ == 0 && (device > 31 || function > 7 || !present_.test(key)))
            return kAllOnes<std::uint32_t>;
        return ReadListed(key, offset, refusal);
    }
    // The words of a refusal: "PCI: /sys/bus/pci/devices/0000:00:1f.2/config: ...".
    void Word(const Refusal& refusal, Words& words) const;

private:
    // Why a function's config file could not be opened: its first open decides for the process.
    enum class OpenProblem : std::uint8_t { None, System, NotRegular, TooSmall };
    struct Function {
        std::uint32_t key;  // bus << 8 | device << 3 | function
        char name[16];      // of its folder, "0000:00:1f.2"
        int fd;             // opened at the first read, kept for the process
        off_t size;         // 256, or 4096 with extended configuration space
        OpenProblem problem;
        int error;  // System: errno
    };
    std::uint32_t ReadListed(std::uint32_t key, unsigned offset, Refusal& refusal);
    bool Open(Function& f);
    void WordConfig(const Function& f, Words& words) const;

    std::string devices_;                    // <sysfs>/bus/pci/devices
    std::unique_ptr<Function[]> functions_;  // by key, sized once by the listing
    std::size_t count_ = 0;
    std::bitset<1 << 16> present_;  // by key: most reads are of absent functions
    int listingError_ = 0;          // the folder could not be listed
};

}  // namespace linuxhw
