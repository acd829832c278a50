#include "backends/linux/claims.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "backends/linux/files.h"
#include "backends/linux/ioports.h"
#include "backends/linux/port_table.h"
#include "backends/linux/reasons.h"
#include "backends/linux/superio_drivers.h"

namespace linuxhw {

namespace {

constexpr unsigned long kSmbusController = 0x0C05;  // base class 0x0C (serial bus), sub-class 0x05

bool IsLink(const std::string& folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_LNK;
    struct stat st;
    return lstat((folder + "/" + entry.d_name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A platform driver's folder holds a link for each device it drives, beside "module" (a link to
// its module) and the files bind, unbind and uevent. Empty when it drives none.
std::string BoundDevice(const std::string& folder, int& error) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = errno;
        return "";
    }
    std::string device;
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, "module") != 0 && IsLink(folder, *entry)) {
            device = entry->d_name;
            break;
        }
    closedir(dir);
    error = 0;
    return device;
}

// The names in a folder; false with `error` set when it cannot be listed.
bool ListFolder(const std::string& folder, std::set<std::string>& names, int& error) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = errno;
        return false;
    }
    while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
    return true;
}

// The first driver of the table that is at work, in a refusal's words; empty when none is.
// `unknown` says why that cannot be told, when it cannot. The platform drivers' folder is
// listed once, and only the folders of the table's drivers that it holds are looked into.
std::string SuperIoDriverAtWork(const std::string& sysfs, std::string& unknown) {
    const std::string drivers = sysfs + "/bus/platform/drivers";
    const std::string modules = sysfs + "/module";
    std::set<std::string> registered;
    int error = 0;
    if (!ListFolder(drivers, registered, error)) {
        unknown = SystemError(drivers, error);
        return "";
    }
    struct stat st;
    error = stat(modules.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
        unknown = SystemError(modules, error);
        return "";
    }
    for (const SuperIoDriver& driver : kSuperIoDrivers) {
        const std::string name = driver.name;
        if (driver.presence == Presence::PlatformDevice) {
            if (!registered.count(name)) continue;
            const std::string folder = drivers + "/" + name;
            const std::string device = BoundDevice(folder, error);
            if (error != 0 && error != ENOENT) {
                unknown = SystemError(folder, error);
                return "";
            }
            if (!device.empty())
                return "the kernel driver " + name + " is bound (" + folder + "/" + device + ")";
        } else {
            const std::string folder = modules + "/" + name;
            if (lstat(folder.c_str(), &st) == 0)
                return "the kernel module " + name + " is loaded (" + folder + ")";
            if (errno != ENOENT) {
                unknown = SystemError(folder, errno);
                return "";
            }
        }
    }
    return "";
}

// Why a port in the I/O range of `function` belongs to someone else; empty when the function
// is an SMBus controller, whose registers the transactions drive.
std::string ForeignOwner(const std::string& sysfs, const std::string& function) {
    const std::string path = sysfs + "/bus/pci/devices/" + function + "/class";
    std::string text;
    int error = 0;
    if (!ReadWhole(path, text, error))
        return "lies in the I/O range of PCI function " + function +
               ", whose class cannot be read (" + SystemError(path, error) + ")";
    char* end = nullptr;
    const unsigned long classCode = std::strtoul(text.c_str(), &end, 16);  // "0x0c0500\n"
    if (end == text.c_str() || (*end != '\0' && *end != '\n'))
        return "lies in the I/O range of PCI function " + function + ", whose class '" + text +
               "' cannot be read";
    if (classCode >> 8 == kSmbusController) return "";
    char named[16];
    std::snprintf(named, sizeof named, "0x%06lx", classCode);
    return "lies in the I/O range of PCI function " + function + " (class " + named +
           "), which is no SMBus controller";
}

// Why the listing tells nothing for sure about claims; empty when it does.
std::string UnknownClaims(const std::string& ioports, IoListing& listing) {
    std::string text;
    int error = 0;
    if (!ReadWhole(ioports, text, error)) return SystemError(ioports, error);
    listing = ParseIoports(text);
    if (listing.unreadableLine)
        return ioports + ": line " + std::to_string(listing.unreadableLine) + " is not a range";
    if (listing.ranges.empty()) return ioports + " lists no range";
    if (AddressesHidden(listing.ranges)) return ioports + ": addresses hidden from this user";
    return "";
}

}  // namespace

std::map<std::uint16_t, PortVerdict> ReadKernelClaims(const std::string& sysfs,
                                                      const std::string& ioports) {
    IoListing listing;
    std::string unknownClaims = UnknownClaims(ioports, listing);
    if (!unknownClaims.empty()) unknownClaims += ", so driver claims are unknown";
    std::string unknownDrivers;
    const std::string driver = SuperIoDriverAtWork(sysfs, unknownDrivers);
    if (!unknownDrivers.empty())
        unknownDrivers += ", so the drivers that use the Super I/O ports are unknown";

    std::map<std::string, std::string> owners;  // function -> ForeignOwner, read once
    std::map<std::uint16_t, PortVerdict> verdicts;
    for (const PortRange& range : kPortTable) {
        if (range.route != Route::Device) continue;
        for (unsigned p = range.first; p <= range.last; ++p) {
            const auto port = std::uint16_t(p);
            const std::string at = "port " + Hex(port) + ": ";
            PortVerdict& verdict = verdicts[port];
            if (!unknownClaims.empty()) {
                verdict.unlessForced = at + unknownClaims;
                continue;
            }
            if (range.owner == Owner::SmbusHost) {
                const std::string function = OwningFunctionOf(listing.ranges, port);
                if (!function.empty()) {
                    auto owner = owners.find(function);
                    if (owner == owners.end())
                        owner = owners.emplace(function, ForeignOwner(sysfs, function)).first;
                    if (!owner->second.empty()) verdict.always = at + owner->second;
                }
            }
            const std::string claimant = ClaimantOf(listing.ranges, port);
            if (!claimant.empty())
                verdict.unlessForced = at + "claimed by " + claimant;
            else if (range.owner == Owner::SuperIo && !unknownDrivers.empty())
                verdict.unlessForced = at + unknownDrivers;
            else if (range.owner == Owner::SuperIo && !driver.empty())
                verdict.unlessForced =
                    at + driver + ", which takes the Super I/O ports only for each of its own "
                                  "conversations";
        }
    }
    return verdicts;
}

}  // namespace linuxhw
