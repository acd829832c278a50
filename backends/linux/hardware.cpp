#include "backends/linux/hardware.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "backends/linux/files.h"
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

// The trace file, appended to: never through a symbolic link planted at its name, never a FIFO
// or a device (O_NONBLOCK keeps the open of a FIFO from waiting for a reader), and never a file
// of another user's, which this process might be running with more rights than. -1 and `why`
// when it may not be written.
int OpenTrace(const std::string& path, std::string& why) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int fd = open(path.c_str(), kFlags, 0644);
    if (fd < 0) {
        why = errno == ELOOP ? path + " is a symbolic link" : SystemError(path, errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = path + " is not a regular file";
    else if (st.st_uid != geteuid())
        why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else
        return fd;
    close(fd);
    return -1;
}

}  // namespace

Settings SettingsFromEnvironment() {
    Settings settings;
    settings.sysfs = Environment("VIVUZORE_SYSFS", settings.sysfs);
    settings.portDevice = Environment("VIVUZORE_PORT_DEVICE", settings.portDevice);
    settings.ioports = Environment("VIVUZORE_IOPORTS", settings.ioports);
    settings.force = Environment("VIVUZORE_FORCE", "") == "1";
    settings.trace = Environment("VIVUZORE_TRACE", "");
    settings.traceProcess = Environment("VIVUZORE_TRACE_PID", "") == "1";
    return settings;
}

Hardware::Hardware(const Settings& settings)
    : pci_(settings.sysfs),
      portDevice_(settings.portDevice),
      sysfs_(settings.sysfs),
      ioports_(settings.ioports),
      force_(settings.force),
      traceProcess_(settings.traceProcess) {
    portFd_ = open(portDevice_.c_str(), O_RDWR | O_CLOEXEC);
    if (portFd_ < 0) portError_ = SystemError(portDevice_, errno);

    if (!settings.trace.empty()) {
        std::string why;
        traceFd_ = OpenTrace(settings.trace, why);
        if (traceFd_ < 0) startProblem_ = "no trace is written: " + why;
    }
}

Hardware::~Hardware() {
    if (portFd_ >= 0) close(portFd_);
    if (traceFd_ >= 0) close(traceFd_);
}

// Why the `width` bytes from `port` may not be reached; empty when they may, with `route`
// saying how.
std::string Hardware::Check(std::uint16_t port, int width, bool write, Route& route) {
    lastPort_ = port;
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

std::string Hardware::DeviceRefusal(std::uint16_t port) {
    if (portFd_ < 0) return "port " + Hex(port) + ": " + portError_;
    if (verdictsStale_) {
        verdicts_ = ReadKernelClaims(sysfs_, ioports_);
        verdictsStale_ = false;
    }
    const PortVerdict& verdict = verdicts_.at(port);
    if (!verdict.always.empty()) return verdict.always;
    return force_ ? "" : verdict.unlessForced;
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
    const std::string text = (traceProcess_ ? std::to_string(getpid()) + " " : std::string()) +
                             line + (refusal.empty() ? "" : "  refused: " + refusal) + "\n";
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

bool Hardware::BeginQuery() {
    std::lock_guard<std::mutex> lock(mutex_);
    verdictsStale_ = true;
    return portFd_ >= 0;
}

bool Hardware::DescribeLastAccess(char* text, unsigned size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const PortRange* range = lastPort_ < 0 ? nullptr : RangeOf(std::uint16_t(lastPort_));
    const std::string device = range ? range->device : "";
    if (text && size > 0) {
        const std::size_t n = std::min<std::size_t>(device.size(), size - 1);
        std::memcpy(text, device.data(), n);
        text[n] = '\0';
    }
    return !device.empty();
}

}  // namespace linuxhw
