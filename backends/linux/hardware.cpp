#include "backends/linux/hardware.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "backends/linux/reasons.h"

namespace linuxhw {

namespace {

constexpr std::uint16_t kConfigAddress = 0xCF8;
constexpr std::uint16_t kConfigData = 0xCFC;
constexpr std::uint32_t kConfigEnable = 0x80000000u;

std::uint32_t AllOnes(int width) { return width == 4 ? 0xFFFFFFFFu : (1u << 8 * width) - 1; }

std::string Environment(const char* name, const std::string& otherwise) {
    const char* value = secure_getenv(name);
    return value && *value ? value : otherwise;
}

bool ReadWhole(const std::string& path, std::string& text, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(got));
    error = got < 0 ? errno : 0;
    close(fd);
    return got == 0;
}

}  // namespace

Settings SettingsFromEnvironment() {
    Settings settings;
    settings.sysfs = Environment("VIVUZORE_SYSFS", settings.sysfs);
    settings.portDevice = Environment("VIVUZORE_PORT_DEVICE", settings.portDevice);
    settings.ioports = Environment("VIVUZORE_IOPORTS", settings.ioports);
    settings.force = Environment("VIVUZORE_FORCE", "") == "1";
    settings.trace = Environment("VIVUZORE_TRACE", "");
    return settings;
}

Hardware::Hardware(const Settings& settings)
    : pci_(settings.sysfs), portDevice_(settings.portDevice), force_(settings.force) {
    portFd_ = open(portDevice_.c_str(), O_RDWR | O_CLOEXEC);
    if (portFd_ < 0) portError_ = SystemError(portDevice_, errno);

    std::string text;
    int error = 0;
    if (!ReadWhole(settings.ioports, text, error)) {
        claimsError_ = SystemError(settings.ioports, error) + ", so driver claims are unknown";
    } else {
        claims_ = ParseIoports(text);
        if (AddressesHidden(claims_))
            claimsError_ = settings.ioports + ": addresses hidden from this user, so driver "
                                              "claims are unknown";
    }

    if (!settings.trace.empty()) {
        traceFd_ = open(settings.trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (traceFd_ < 0)
            startProblem_ = "trace file '" + settings.trace + "' cannot be opened for appending: " +
                            SystemError(settings.trace, errno);
    }
}

Hardware::~Hardware() {
    if (portFd_ >= 0) close(portFd_);
    if (traceFd_ >= 0) close(traceFd_);
}

// Why the `width` bytes from `port` may not be reached; empty when they may, with `route`
// saying how.
std::string Hardware::Check(std::uint16_t port, int width, bool write, Route& route) const {
    route = RouteOf(port);
    for (int i = 0; i < width; ++i) {
        const auto byte = std::uint16_t(port + i);
        const Route r = RouteOf(byte);
        if (r == Route::Refused) return "port " + Hex(byte) + ": no query uses this port";
        if (r != route)
            return "port " + Hex(port) + ": a " + std::to_string(width) +
                   "-byte access runs past the ports of one kind";
    }
    switch (route) {
    case Route::ConfigAddress:
        return "port " + Hex(port) + ": only a dword write reaches the configuration address";
    case Route::ConfigData:
        return write ? "port " + Hex(port) + ": configuration space is never written" : "";
    case Route::Device:
        for (int i = 0; i < width; ++i) {
            std::string why = DeviceRefusal(std::uint16_t(port + i));
            if (!why.empty()) return why;
        }
        return "";
    case Route::Refused: break;
    }
    return "port " + Hex(port) + ": no query uses this port";
}

std::string Hardware::DeviceRefusal(std::uint16_t port) const {
    if (portFd_ < 0) return "port " + Hex(port) + ": " + portError_;
    if (force_) return "";
    if (!claimsError_.empty()) return "port " + Hex(port) + ": " + claimsError_;
    const std::string claimant = ClaimantOf(claims_, port);
    return claimant.empty() ? "" : "port " + Hex(port) + ": claimed by " + claimant;
}

// The window shows the dword that the kept address selects, each byte at its own lane; with
// the enable bit clear no configuration cycle would run and the window floats high.
std::uint32_t Hardware::ReadWindow(std::uint16_t port, int width, std::string& refusal) {
    if (!(configAddress_ & kConfigEnable)) return AllOnes(width);
    const std::uint32_t dword = pci_.ReadDword(
        std::uint8_t(configAddress_ >> 16), std::uint8_t(configAddress_ >> 11 & 0x1F),
        std::uint8_t(configAddress_ >> 8 & 0x07), configAddress_ & 0xFC, refusal);
    if (!refusal.empty()) return AllOnes(width);
    return dword >> 8 * (port - kConfigData) & AllOnes(width);
}

std::uint32_t Hardware::Read(std::uint16_t port, int width, std::string& refusal) {
    Route route;
    refusal = Check(port, width, false, route);
    if (!refusal.empty()) return AllOnes(width);
    if (route == Route::ConfigData) return ReadWindow(port, width, refusal);
    unsigned char bytes[2];
    const ssize_t got = pread(portFd_, bytes, std::size_t(width), off_t(port));
    if (got != width) {
        refusal = "port " + Hex(port) + ": " + SystemError(portDevice_, got < 0 ? errno : EIO);
        return AllOnes(width);
    }
    return width == 1 ? bytes[0] : std::uint32_t(bytes[0] | bytes[1] << 8);
}

void Hardware::Write(std::uint16_t port, int width, std::uint32_t value, std::string& refusal) {
    Route route;
    refusal = Check(port, width, true, route);
    if (!refusal.empty()) return;
    unsigned char bytes[4];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> 8 * i);
    const ssize_t got = pwrite(portFd_, bytes, std::size_t(width), off_t(port));
    if (got != width)
        refusal = "port " + Hex(port) + ": " + SystemError(portDevice_, got < 0 ? errno : EIO);
}

void Hardware::RecordAccess(const std::string& line, const std::string& refusal) {
    if (!refusal.empty()) {
        const unsigned count = refusals_.load(std::memory_order_relaxed);
        if (count == 0) firstRefusal_ = refusal;
        if (count < UINT_MAX) refusals_.store(count + 1, std::memory_order_release);
    }
    if (traceFd_ < 0) return;
    const std::string text = line + (refusal.empty() ? "" : "  refused: " + refusal) + "\n";
    // One write per line on an append-only descriptor: lines of several processes never mix.
    // A trace that cannot be written loses lines, never an access.
    const ssize_t written = write(traceFd_, text.data(), text.size());
    (void)written;
}

std::uint8_t Hardware::InPort(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string refusal;
    const auto value = std::uint8_t(Read(port, 1, refusal));
    RecordAccess(trace_line::Port(trace_line::Op::InPort, port, value), refusal);
    return value;
}

std::uint16_t Hardware::InPortw(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string refusal;
    const auto value = std::uint16_t(Read(port, 2, refusal));
    RecordAccess(trace_line::Port(trace_line::Op::InPortw, port, value), refusal);
    return value;
}

void Hardware::OutPort(std::uint16_t port, std::uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string refusal;
    Write(port, 1, value, refusal);
    RecordAccess(trace_line::Port(trace_line::Op::OutPort, port, value), refusal);
}

void Hardware::OutPortd(std::uint16_t port, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string refusal;
    if (port == kConfigAddress)
        configAddress_ = value;
    else
        Write(port, 4, value, refusal);
    RecordAccess(trace_line::Port(trace_line::Op::OutPortd, port, value), refusal);
}

std::uint32_t Hardware::PciCfgRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   std::uint8_t reg) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string refusal;
    const std::uint32_t value = pci_.ReadDword(bus, device, function, reg * 4u, refusal);
    RecordAccess(trace_line::Pci(bus, device, function, reg, value), refusal);
    return value;
}

// Asked at the start of every query: with nothing refused it answers without the lock.
unsigned Hardware::TakeRefusals(char* reason, unsigned size) {
    if (refusals_.load(std::memory_order_acquire) == 0) {
        if (reason && size > 0) reason[0] = '\0';
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (reason && size > 0) {
        const std::size_t n = std::min<std::size_t>(firstRefusal_.size(), size - 1);
        std::memcpy(reason, firstRefusal_.data(), n);
        reason[n] = '\0';
    }
    const unsigned count = refusals_.exchange(0, std::memory_order_relaxed);
    firstRefusal_.clear();
    return count;
}

}  // namespace linuxhw
