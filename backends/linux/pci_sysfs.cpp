#include "backends/linux/pci_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "backends/entry_points.h"
#include "backends/linux/reasons.h"

namespace linuxhw {

namespace {

constexpr off_t kConfigSpaceSize = 256;

std::uint32_t Key(unsigned bus, unsigned device, unsigned function) {
    return bus << 8 | device << 3 | function;
}

}  // namespace

PciSysfs::PciSysfs(const std::string& sysfs) {
    const std::string devices = sysfs + "/bus/pci/devices";
    DIR* folder = opendir(devices.c_str());
    if (!folder) {
        listingError_ = SystemError(devices, errno);
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        unsigned domain, bus, device, function;
        char tail;
        if (std::sscanf(entry->d_name, "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function,
                        &tail) != 4 ||
            domain != 0 || bus > 0xFF || device > 31 || function > 7)
            continue;
        functions_[Key(bus, device, function)].config = devices + "/" + entry->d_name + "/config";
    }
    closedir(folder);
}

PciSysfs::~PciSysfs() {
    for (auto& [key, f] : functions_)
        if (f.fd >= 0) close(f.fd);
}

// A configuration space is 256 bytes, or 4096 with the extended space; a file that holds less
// is no function's configuration space, and reading all ones past its end would be a guess.
bool PciSysfs::Open(Function& f) {
    if (f.fd >= 0) return true;
    if (!f.openError.empty()) return false;
    const int fd = open(f.config.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        f.openError = SystemError(f.config, errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode))
        f.openError = f.config + ": not a regular file";
    else if (st.st_size < kConfigSpaceSize)
        f.openError = f.config + ": config holds " + std::to_string(st.st_size) + " bytes";
    if (!f.openError.empty()) {
        close(fd);
        return false;
    }
    f.fd = fd;
    f.size = st.st_size;
    return true;
}

std::uint32_t PciSysfs::ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                  unsigned offset, std::string& refusal) {
    if (!listingError_.empty()) {
        refusal = "PCI: " + listingError_;
        return kAllOnes<std::uint32_t>;
    }
    const auto it = functions_.find(Key(bus, device, function));
    if (device > 31 || function > 7 || it == functions_.end()) return kAllOnes<std::uint32_t>;
    Function& f = it->second;
    if (!Open(f)) {
        refusal = "PCI: " + f.openError;
        return kAllOnes<std::uint32_t>;
    }
    if (off_t(offset) + 4 > f.size) return kAllOnes<std::uint32_t>;
    // Configuration space is little-endian, as is every host this library runs on.
    unsigned char bytes[4];
    const ssize_t got = pread(f.fd, bytes, sizeof bytes, off_t(offset));
    if (got != ssize_t(sizeof bytes)) {
        // The kernel gives a reader without CAP_SYS_ADMIN only the first 64 bytes; a file that
        // shrank since it was opened ends early too.
        refusal = got < 0 ? "PCI: " + SystemError(f.config, errno)
                          : "PCI: " + f.config + ": offset " + Hex(offset) + " lies past what " +
                                "this reader sees of it (without CAP_SYS_ADMIN, 64 bytes)";
        return kAllOnes<std::uint32_t>;
    }
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
           std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
}

}  // namespace linuxhw
