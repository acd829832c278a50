#include "backends/linux/pci_sysfs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backends/linux/files.h"

namespace linuxhw {

namespace {

constexpr off_t kConfigSpaceSize = 256;

std::uint32_t Key(unsigned bus, unsigned device, unsigned function) {
    return bus << 8 | device << 3 | function;
}

// The function an entry of the folder names, "0000:BB:DD.F" of domain 0; false for any other.
bool NamesFunction(const char* name, std::uint32_t& key) {
    unsigned domain, bus, device, function;
    char tail;
    if (std::sscanf(name, "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function, &tail) != 4 ||
        domain != 0 || bus > 0xFF || device > 31 || function > 7)
        return false;
    key = Key(bus, device, function);
    return true;
}

}  // namespace

// Listed twice: once to count the functions, so that their table is made once at its size,
// and once to fill it.
PciSysfs::PciSysfs(const std::string& sysfs) : devices_(sysfs + "/bus/pci/devices") {
    char buffer[8 * 1024];
    std::size_t count = 0;
    const auto named = [](std::string_view name, std::uint32_t& key) {
        char text[16];
        if (name.size() >= sizeof text) return false;
        std::memcpy(text, name.data(), name.size());
        text[name.size()] = '\0';
        return NamesFunction(text, key);
    };
    listingError_ = ListFolder(devices_.c_str(), buffer, sizeof buffer,
                               [&](std::string_view name, unsigned char) {
                                   std::uint32_t key;
                                   count += named(name, key);
                                   return true;
                               });
    if (listingError_ != 0 || count == 0) return;
    functions_.reset(new Function[count]);
    listingError_ = ListFolder(devices_.c_str(), buffer, sizeof buffer,
                               [&](std::string_view name, unsigned char) {
                                   std::uint32_t key;
                                   if (count_ == count || !named(name, key)) return true;
                                   Function& f = functions_[count_++];
                                   f = Function{key, {}, -1, 0, OpenProblem::None, 0};
                                   std::memcpy(f.name, name.data(), name.size());
                                   f.name[name.size()] = '\0';
                                   return true;
                               });
    // A function named twice, which the kernel never lists, keeps one of its entries.
    std::sort(functions_.get(), functions_.get() + count_,
              [](const Function& a, const Function& b) { return a.key < b.key; });
    count_ = std::size_t(
        std::unique(functions_.get(), functions_.get() + count_,
                    [](const Function& a, const Function& b) { return a.key == b.key; }) -
        functions_.get());
    for (std::size_t i = 0; i < count_; ++i) present_.set(functions_[i].key);
}

PciSysfs::~PciSysfs() {
    for (std::size_t i = 0; i < count_; ++i)
        if (functions_[i].fd >= 0) close(functions_[i].fd);
}

void PciSysfs::WordConfig(const Function& f, Words& words) const {
    words << devices_ << '/' << f.name << "/config";
}

// A configuration space is 256 bytes, or 4096 with the extended space; a file that holds less
// is no function's configuration space, and reading all ones past its end would be a guess.
bool PciSysfs::Open(Function& f) {
    if (f.fd >= 0) return true;
    if (f.problem != OpenProblem::None) return false;
    char path[PATH_MAX];
    Words config(path);
    WordConfig(f, config);
    const int fd = config.Cut() ? -1 : open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        f.problem = OpenProblem::System;
        f.error = config.Cut() ? ENAMETOOLONG : errno;
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode))
        f.problem = OpenProblem::NotRegular;
    else if (st.st_size < kConfigSpaceSize)
        f.problem = OpenProblem::TooSmall;
    f.size = st.st_size;
    if (f.problem != OpenProblem::None) {
        close(fd);
        return false;
    }
    f.fd = fd;
    return true;
}

// A function that the listing holds, or any when the folder could not be listed.
std::uint32_t PciSysfs::ReadListed(std::uint32_t key, unsigned offset, Refusal& refusal) {
    if (listingError_ != 0) {
        refusal = Refusal{Refusal::Kind::Listing, nullptr, listingError_, 0};
        return kAllOnes<std::uint32_t>;
    }
    Function* const f =
        std::lower_bound(functions_.get(), functions_.get() + count_, key,
                         [](const Function& a, std::uint32_t k) { return a.key < k; });
    if (!Open(*f)) {
        refusal = Refusal{Refusal::Kind::Open, f, f->error, 0};
        return kAllOnes<std::uint32_t>;
    }
    if (off_t(offset) + 4 > f->size) return kAllOnes<std::uint32_t>;
    // Configuration space is little-endian, as is every host this library runs on.
    unsigned char bytes[4];
    const ssize_t got = pread(f->fd, bytes, sizeof bytes, off_t(offset));
    if (got != ssize_t(sizeof bytes)) {
        // The kernel gives a reader without CAP_SYS_ADMIN only the first 64 bytes; a file that
        // shrank since it was opened ends early too.
        refusal = got < 0 ? Refusal{Refusal::Kind::Read, f, errno, offset}
                          : Refusal{Refusal::Kind::PastEnd, f, 0, offset};
        return kAllOnes<std::uint32_t>;
    }
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

void PciSysfs::Word(const Refusal& refusal, Words& words) const {
    words << "PCI: ";
    char path[PATH_MAX];
    Words config(path);
    if (refusal.function) WordConfig(*refusal.function, config);
    switch (refusal.kind) {
    case Refusal::Kind::Listing: words.SystemError(devices_, refusal.error); break;
    case Refusal::Kind::Open:
        switch (refusal.function->problem) {
        case OpenProblem::System: words.SystemError(config.View(), refusal.error); break;
        case OpenProblem::NotRegular: words << config.View() << ": not a regular file"; break;
        case OpenProblem::TooSmall:
            words << config.View() << ": config holds ";
            words.Decimal(static_cast<unsigned long long>(refusal.function->size)) << " bytes";
            break;
        case OpenProblem::None: break;
        }
        break;
    case Refusal::Kind::Read: words.SystemError(config.View(), refusal.error); break;
    case Refusal::Kind::PastEnd:
        words << config.View() << ": offset ";
        words.Hex(refusal.offset) << " lies past what this reader sees of it (without "
                                     "CAP_SYS_ADMIN, 64 bytes)";
        break;
    case Refusal::Kind::None: break;
    }
}

}  // namespace linuxhw
