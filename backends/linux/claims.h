// What the kernel holds of the ports that the table sends to the port device, read afresh for
// each query: drivers' claims in /proc/ioports, the PCI functions whose I/O ranges hold a port,
// and the drivers that use the Super I/O pairs without a lasting claim (superio_drivers.h).
// Each reading goes into buffers of its own, made once with it, and keeps who holds what; the
// words of a refusal are made from that only when one is refused.
#pragma once

#include <limits.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "backends/linux/ioports.h"
#include "backends/linux/port_table.h"
#include "backends/linux/reasons.h"

namespace linuxhw {

// Every port that the table sends to the port device has a slot, in the table's order.
inline constexpr std::size_t kDevicePortCount = [] {
    std::size_t count = 0;
    for (const PortRange& range : kPortTable)
        if (range.route == Route::Device) count += range.last - range.first + 1u;
    return count;
}();
static_assert(kDevicePortCount <= 32, "a verdict for each slot is a bit of a word");

// The slot of `port`, which lies in `range`, a row of the table that the port device reaches.
inline std::size_t SlotOf(const PortRange& range, std::uint16_t port) {
    static constexpr auto kFirstSlots = [] {
        std::array<std::uint8_t, std::size(kPortTable)> first{};
        std::size_t slot = 0;
        for (std::size_t row = 0; row < std::size(kPortTable); ++row) {
            first[row] = std::uint8_t(slot);
            if (kPortTable[row].route == Route::Device)
                slot += kPortTable[row].last - kPortTable[row].first + 1u;
        }
        return first;
    }();
    return kFirstSlots[std::size_t(&range - kPortTable)] + std::size_t(port - range.first);
}

// A folder's path with room after it for the name of one of its entries, so that an entry's
// path costs a copy of its name.
class FolderPath {
public:
    // The folder `under` in `folder`.
    FolderPath(std::string_view folder, std::string_view under)
        : length_(folder.size() + 1 + under.size()), fits_(length_ < sizeof path_) {
        if (!fits_) return;
        std::memcpy(path_, folder.data(), folder.size());
        path_[folder.size()] = '/';
        std::memcpy(path_ + folder.size() + 1, under.data(), under.size());
    }
    // Null when the path does not fit in PATH_MAX bytes.
    const char* Folder() {
        if (!fits_) return nullptr;
        path_[length_] = '\0';
        return path_;
    }
    const char* Entry(std::string_view name) {
        if (!fits_ || length_ + 1 + name.size() >= sizeof path_) return nullptr;
        path_[length_] = '/';
        std::memcpy(path_ + length_ + 1, name.data(), name.size());
        path_[length_ + 1 + name.size()] = '\0';
        return path_;
    }

private:
    char path_[PATH_MAX];
    std::size_t length_;
    bool fits_;
};

class KernelClaims {
public:
    // From the sysfs tree at `sysfs` and the listing of claims at `ioports`.
    KernelClaims(const std::string& sysfs, const std::string& ioports);

    // Reads again what the kernel holds of the ports.
    void Read();

    // Whether the port of `slot` (SlotOf) may not be reached: `forced` lifts what forcing lifts
    // (a driver's claim, a bound Super I/O driver, claims that cannot be known), never that the
    // port belongs to a PCI function that is no SMBus controller, where a query's SMBus
    // transaction would write into another device's registers.
    bool Refuses(std::size_t slot, bool forced) const {
        return ((forced ? refusedAlways_ : refusedAlways_ | refusedUnlessForced_) >> slot) & 1;
    }
    // Why it refuses `port`, as "port 0x2E: claimed by it87".
    void Word(std::uint16_t port, Words& words) const;

private:
    enum class Held : std::uint8_t {
        Free,
        Claimed,          // a driver's claim in the listing
        ClaimsUnknown,    // the listing tells nothing for sure
        DriverAtWork,     // a Super I/O driver of the table is bound, or its module loaded
        DriversUnknown,   // which of them are at work cannot be told
        ForeignFunction,  // the port lies in the range of a PCI function that may own it
    };
    struct Verdict {
        Held always = Held::Free;        // ForeignFunction
        Held unlessForced = Held::Free;  // any other
        std::string_view claimant;       // Claimed: in the listing's text
        std::uint8_t owner = 0;          // ForeignFunction: which of owners_
    };
    // A PCI function whose range holds an SMBus host's port, and what its class says.
    struct OwningFunction {
        std::string_view function;  // in the listing's text
        int error = 0;              // its class file could not be read
        bool parsed = false;        // else its text (`classText`) is no class code
        bool smbus = false;         // an SMBus controller, whose registers the transactions drive
        unsigned long classCode = 0;
        char classText[64];
    };
    // Why the listing tells nothing for sure about claims.
    enum class ListingProblem : std::uint8_t {
        None,
        Unreadable,
        TooLong,
        BadLine,
        NoRange,
        Hidden
    };
    // Which Super I/O driver is at work, or where it could not be told.
    enum class DriverPlace : std::uint8_t {
        DriversFolder,
        ModulesFolder,
        DriverFolder,
        ModuleFolder
    };

    void ReadListing();
    void ReadDrivers();
    void ReadOwner(std::string_view function, OwningFunction& owner);
    void WordOwner(const OwningFunction& owner, Words& words) const;
    void WordDriverPlace(DriverPlace place, Words& words) const;

    std::string sysfs_, ioports_;
    FolderPath drivers_, modules_;               // <sysfs>/bus/platform/drivers, <sysfs>/module
    std::unique_ptr<char[]> listing_, reading_;  // the text scanned last, the one read now
    std::size_t listingLength_ = 0;
    bool scanned_ = false;  // listing_ holds a listing, which scan_ and holders_ describe
    IoListing scan_;
    PortHolders holders_[kDevicePortCount];
    Verdict verdicts_[kDevicePortCount];
    std::uint32_t refusedAlways_ = 0, refusedUnlessForced_ = 0;  // a bit for each slot
    OwningFunction owners_[kDevicePortCount];
    std::size_t ownerCount_ = 0;

    ListingProblem listingProblem_ = ListingProblem::None;
    int listingError_ = 0;  // Unreadable: errno

    bool driverAtWork_ = false, driversUnknown_ = false;
    DriverPlace driverPlace_ = DriverPlace::DriversFolder;
    int driverError_ = 0;
    std::size_t driver_ = 0;      // of kSuperIoDrivers, at work or where it could not be told
    char boundDevice_[256] = "";  // a bound platform driver's device, as its folder names it
    char folderBuffer_[4096];     // the entries of a folder, a slice at a time
};

}  // namespace linuxhw
