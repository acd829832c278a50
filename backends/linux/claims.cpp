#include "backends/linux/claims.h"

#include <limits.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backends/linux/files.h"
#include "backends/linux/superio_drivers.h"

namespace linuxhw {

namespace {

constexpr unsigned long kSmbusController = 0x0C05;  // base class 0x0C (serial bus), sub-class 0x05

// /proc/ioports holds a line for each range the kernel knows of the I/O space, a few dozen on a
// desktop; this is room for some two thousand, and the NUL.
constexpr std::size_t kListingSize = 64 * 1024 + 1;

// Each port that the table sends to the port device has a slot, in the table's order.
constexpr auto kDevicePorts = [] {
    std::array<std::uint16_t, kDevicePortCount> ports{};
    std::size_t n = 0;
    for (const PortRange& range : kPortTable)
        if (range.route == Route::Device)
            for (unsigned p = range.first; p <= range.last; ++p) ports[n++] = std::uint16_t(p);
    return ports;
}();
static_assert(
    [] {
        for (std::size_t slot = 1; slot < kDevicePortCount; ++slot)
            if (kDevicePorts[slot - 1] >= kDevicePorts[slot]) return false;
        return true;
    }(),
    "the table lists its ports in ascending order, as ScanIoports takes them");
constexpr auto kSlotOwners = [] {
    std::array<Owner, kDevicePortCount> owners{};
    for (std::size_t slot = 0; slot < kDevicePortCount; ++slot)
        owners[slot] = RangeOf(kDevicePorts[slot])->owner;
    return owners;
}();

// The table's platform drivers by the first byte of their names, a bit for each: an entry of
// the drivers' folder is compared only with the names that begin as it does.
static_assert(std::size(kSuperIoDrivers) <= 32, "a driver of the table is a bit of a word");
constexpr auto kPlatformDriversByFirstByte = [] {
    std::array<std::uint32_t, 256> drivers{};
    for (std::size_t i = 0; i < std::size(kSuperIoDrivers); ++i)
        if (kSuperIoDrivers[i].presence == Presence::PlatformDevice)
            drivers[static_cast<unsigned char>(kSuperIoDrivers[i].name[0])] |= 1u << i;
    return drivers;
}();

constexpr auto kDriverNames = [] {
    std::array<std::string_view, std::size(kSuperIoDrivers)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSuperIoDrivers[i].name;
    return names;
}();

// `folder` + "/" + `name`, into `path`; false when it does not fit.
bool Join(char (&path)[PATH_MAX], std::string_view folder, std::string_view name) {
    Words words(path);
    words << folder << '/' << name;
    return !words.Cut();
}

// A platform driver's folder holds a link for each device it drives, beside "module" (a link to
// its module) and the files bind, unbind and uevent. 0 and the first device's name in `device`
// ("" when it drives none), or the error that kept the folder from being read.
template <std::size_t N>
int BoundDevice(const char* folder, char (&buffer)[N], char (&device)[256]) {
    device[0] = '\0';
    return ListFolder(folder, buffer, N, [&](std::string_view name, unsigned char type) {
        if (name == "module") return true;
        char path[PATH_MAX];
        struct stat st;
        const bool link = type != DT_UNKNOWN ? type == DT_LNK
                                             : Join(path, folder, name) && lstat(path, &st) == 0 &&
                                                   S_ISLNK(st.st_mode);
        if (!link) return true;
        Words(device) << name;
        return false;
    });
}

}  // namespace

KernelClaims::KernelClaims(const std::string& sysfs, const std::string& ioports)
    : sysfs_(sysfs),
      ioports_(ioports),
      drivers_(sysfs, "bus/platform/drivers"),
      modules_(sysfs, "module"),
      listing_(new char[kListingSize]),
      reading_(new char[kListingSize]) {}

void KernelClaims::Read() {
    for (Verdict& verdict : verdicts_) verdict = Verdict{};
    ownerCount_ = 0;
    ReadListing();
    if (listingProblem_ != ListingProblem::None) {
        // Claims that cannot be known refuse every port alike, whoever else holds it.
        for (Verdict& verdict : verdicts_) verdict.unlessForced = Held::ClaimsUnknown;
    } else {
        ReadDrivers();
        if (driversUnknown_ || driverAtWork_)
            for (std::size_t slot = 0; slot < kDevicePortCount; ++slot)
                if (kSlotOwners[slot] == Owner::SuperIo &&
                    verdicts_[slot].unlessForced == Held::Free)
                    verdicts_[slot].unlessForced =
                        driversUnknown_ ? Held::DriversUnknown : Held::DriverAtWork;
    }
    refusedAlways_ = refusedUnlessForced_ = 0;
    for (std::size_t slot = 0; slot < kDevicePortCount; ++slot) {
        if (verdicts_[slot].always != Held::Free) refusedAlways_ |= 1u << slot;
        if (verdicts_[slot].unlessForced != Held::Free) refusedUnlessForced_ |= 1u << slot;
    }
}

// The listing, and from it each port's claimant and the PCI function whose range holds it.
void KernelClaims::ReadListing() {
    listingProblem_ = ListingProblem::None;
    bool cut = false;
    const long length =
        ReadWhole(ioports_.c_str(), reading_.get(), kListingSize, listingError_, cut);
    if (length < 0 || cut) {
        listingProblem_ = length < 0 ? ListingProblem::Unreadable : ListingProblem::TooLong;
        scanned_ = false;
        return;
    }
    // Claims change only when a driver comes or goes: a listing as the last one was keeps what
    // its scan found.
    if (!scanned_ || std::size_t(length) != listingLength_ ||
        std::memcmp(reading_.get(), listing_.get(), listingLength_) != 0) {
        std::swap(reading_, listing_);
        listingLength_ = std::size_t(length);
        scan_ = ScanIoports(std::string_view(listing_.get(), listingLength_), kDevicePorts.data(),
                            holders_, kDevicePortCount);
        scanned_ = true;
    }
    if (scan_.unreadableLine)
        listingProblem_ = ListingProblem::BadLine;
    else if (scan_.ranges == 0)
        listingProblem_ = ListingProblem::NoRange;
    else if (scan_.addressesHidden)
        listingProblem_ = ListingProblem::Hidden;
    if (listingProblem_ != ListingProblem::None) return;

    for (std::size_t slot = 0; slot < kDevicePortCount; ++slot) {
        Verdict& verdict = verdicts_[slot];
        if (!holders_[slot].claimant.empty()) {
            verdict.unlessForced = Held::Claimed;
            verdict.claimant = holders_[slot].claimant;
        }
        const std::string_view function = holders_[slot].function;
        if (kSlotOwners[slot] != Owner::SmbusHost || function.empty()) continue;
        std::size_t owner = 0;  // each function's class is read once
        while (owner < ownerCount_ && owners_[owner].function != function) ++owner;
        if (owner == ownerCount_) ReadOwner(function, owners_[ownerCount_++]);
        if (owners_[owner].smbus) continue;
        verdict.always = Held::ForeignFunction;
        verdict.owner = std::uint8_t(owner);
    }
}

void KernelClaims::ReadOwner(std::string_view function, OwningFunction& owner) {
    owner = OwningFunction{};
    owner.function = function;
    char path[PATH_MAX];
    Words words(path);
    words << sysfs_ << "/bus/pci/devices/" << function << "/class";
    bool cut = false;
    if (words.Cut()) {
        owner.error = ENAMETOOLONG;
    } else if (ReadWhole(path, owner.classText, sizeof owner.classText, owner.error, cut) >= 0) {
        char* end = nullptr;
        owner.classCode = std::strtoul(owner.classText, &end, 16);  // "0x0c0500\n"
        owner.parsed = end != owner.classText && (*end == '\0' || *end == '\n');
    }
    owner.smbus = owner.error == 0 && owner.parsed && owner.classCode >> 8 == kSmbusController;
}

// The first driver of the table that is at work, or where that cannot be told. The platform
// drivers' folder is listed once, and only the folders of the table's drivers that it holds are
// looked into.
void KernelClaims::ReadDrivers() {
    driverAtWork_ = driversUnknown_ = false;
    const auto unknown = [this](DriverPlace place, std::size_t driver, int error) {
        driversUnknown_ = true;
        driverPlace_ = place;
        driver_ = driver;
        driverError_ = error;
    };
    const char* folder = drivers_.Folder();
    if (!folder) return unknown(DriverPlace::DriversFolder, 0, ENAMETOOLONG);
    std::uint32_t registered = 0;
    int error = ListFolder(
        folder, folderBuffer_, sizeof folderBuffer_, [&](std::string_view name, unsigned char) {
            for (std::uint32_t candidates =
                     kPlatformDriversByFirstByte[static_cast<unsigned char>(name[0])];
                 candidates; candidates &= candidates - 1) {
                const int i = __builtin_ctz(candidates);
                if (name == kDriverNames[i]) registered |= 1u << i;
            }
            return true;
        });
    if (error != 0) return unknown(DriverPlace::DriversFolder, 0, error);
    const char* modules = modules_.Folder();
    if (!modules) return unknown(DriverPlace::ModulesFolder, 0, ENAMETOOLONG);
    struct stat st;
    error = stat(modules, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error != 0) return unknown(DriverPlace::ModulesFolder, 0, error);
    for (std::size_t i = 0; i < std::size(kSuperIoDrivers); ++i) {
        const SuperIoDriver& driver = kSuperIoDrivers[i];
        if (driver.presence == Presence::PlatformDevice) {
            if (!(registered >> i & 1)) continue;
            const char* path = drivers_.Entry(kDriverNames[i]);
            if (!path) return unknown(DriverPlace::DriverFolder, i, ENAMETOOLONG);
            error = BoundDevice(path, folderBuffer_, boundDevice_);
            if (error != 0 && error != ENOENT) return unknown(DriverPlace::DriverFolder, i, error);
            if (error == 0 && boundDevice_[0]) {
                driverAtWork_ = true;
                driver_ = i;
                return;
            }
        } else {
            const char* path = modules_.Entry(kDriverNames[i]);
            if (!path) return unknown(DriverPlace::ModuleFolder, i, ENAMETOOLONG);
            if (lstat(path, &st) == 0) {
                driverAtWork_ = true;
                driver_ = i;
                return;
            }
            if (errno != ENOENT) return unknown(DriverPlace::ModuleFolder, i, errno);
        }
    }
}

void KernelClaims::WordDriverPlace(DriverPlace place, Words& words) const {
    switch (place) {
    case DriverPlace::DriversFolder: words << sysfs_ << "/bus/platform/drivers"; break;
    case DriverPlace::ModulesFolder: words << sysfs_ << "/module"; break;
    case DriverPlace::DriverFolder:
        words << sysfs_ << "/bus/platform/drivers/" << kSuperIoDrivers[driver_].name;
        break;
    case DriverPlace::ModuleFolder:
        words << sysfs_ << "/module/" << kSuperIoDrivers[driver_].name;
        break;
    }
}

void KernelClaims::WordOwner(const OwningFunction& owner, Words& words) const {
    words << "lies in the I/O range of PCI function " << owner.function;
    if (owner.error != 0) {
        char path[PATH_MAX];
        Words(path) << sysfs_ << "/bus/pci/devices/" << owner.function << "/class";
        words << ", whose class cannot be read (";
        words.SystemError(path, owner.error) << ')';
    } else if (!owner.parsed) {
        words << ", whose class '" << owner.classText << "' cannot be read";
    } else {
        words << " (class ";
        words.Hex(owner.classCode, false, 6) << "), which is no SMBus controller";
    }
}

void KernelClaims::Word(std::uint16_t port, Words& words) const {
    const Verdict& verdict = verdicts_[SlotOf(*RangeOf(port), port)];
    words << "port ";
    words.Hex(port) << ": ";
    if (verdict.always == Held::ForeignFunction) return WordOwner(owners_[verdict.owner], words);
    switch (verdict.unlessForced) {
    case Held::Claimed: words << "claimed by " << verdict.claimant; break;
    case Held::ClaimsUnknown:
        switch (listingProblem_) {
        case ListingProblem::Unreadable: words.SystemError(ioports_, listingError_); break;
        case ListingProblem::TooLong:
            words << ioports_ << " is longer than ";
            words.Decimal(kListingSize - 1) << " bytes";
            break;
        case ListingProblem::BadLine:
            words << ioports_ << ": line ";
            words.Decimal(unsigned(scan_.unreadableLine)) << " is not a range";
            break;
        case ListingProblem::NoRange: words << ioports_ << " lists no range"; break;
        case ListingProblem::Hidden:
            words << ioports_ << ": addresses hidden from this user";
            break;
        case ListingProblem::None: break;
        }
        words << ", so driver claims are unknown";
        break;
    case Held::DriversUnknown: {
        char place[PATH_MAX];
        Words path(place);
        WordDriverPlace(driverPlace_, path);
        words.SystemError(path.View(), driverError_)
            << ", so the drivers that use the Super I/O ports are unknown";
        break;
    }
    case Held::DriverAtWork: {
        const SuperIoDriver& driver = kSuperIoDrivers[driver_];
        if (driver.presence == Presence::PlatformDevice)
            words << "the kernel driver " << driver.name << " is bound (" << sysfs_
                  << "/bus/platform/drivers/" << driver.name << '/' << boundDevice_ << ')';
        else
            words << "the kernel module " << driver.name << " is loaded (" << sysfs_ << "/module/"
                  << driver.name << ')';
        words << ", which takes the Super I/O ports only for each of its own conversations";
        break;
    }
    case Held::Free:
    case Held::ForeignFunction: break;
    }
}

}  // namespace linuxhw
