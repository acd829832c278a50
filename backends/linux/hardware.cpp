#include "backends/linux/hardware.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The trace file, appended to: never through a symbolic link planted at its name, never a FIFO
// or a device (O_NONBLOCK keeps the open of a FIFO from waiting for a reader), and never a file
// of another user's, which this process might be running with more rights than. -1 and `why`
// when it may not be written.
int OpenTrace(const std::string& path, std::string& why) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int fd = open(path.c_str(), kFlags, 0644);
    if (fd < 0) {
        char text[kReasonSize];
        Words words(text);
        words.SystemError(path, errno);
        why = errno == ELOOP ? path + " is a symbolic link" : words.c_str();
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
      claims_(settings.sysfs, settings.ioports),
      portDevice_(settings.portDevice),
      force_(settings.force),
      traceProcess_(settings.traceProcess) {
    portFd_ = open(portDevice_.c_str(), O_RDWR | O_CLOEXEC);
    if (portFd_ < 0) portError_ = errno;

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

// Why the `width` bytes from `port` may not be reached; none when they may, with `route`
// saying how.
Hardware::Refusal Hardware::Check(std::uint16_t port, int width, bool write, Route& route) {
    using Kind = Refusal::Kind;
    // A conversation stays on one pair or one host for many accesses.
    const PortRange* range = lastRange_ && port >= lastRange_->first && port <= lastRange_->last
                                 ? lastRange_
                                 : RangeOf(port);
    lastRange_ = range;
    route = range ? range->route : Route::Refused;
    if (!range) return {Kind::UnusedPort, port};
    for (int i = 1; i < width; ++i) {
        const auto byte = std::uint16_t(port + i);
        if (byte >= range->first && byte <= range->last) continue;
        const Route r = RouteOf(byte);
        if (r == Route::Refused) return {Kind::UnusedPort, byte};
        if (r != route) return {Kind::RunsPast, port, width};
    }
    switch (route) {
    case Route::Device:
        if (width == 1) return DeviceRefusal(*range, port);
        for (int i = 0; i < width; ++i) {
            const auto byte = std::uint16_t(port + i);
            if (Refusal why = DeviceRefusal(byte <= range->last ? *range : *RangeOf(byte), byte))
                return why;
        }
        return {};
    case Route::ConfigAddress: return {Kind::ByteAtAddress, port};
    case Route::ConfigData: return write ? Refusal{Kind::ConfigWrite, port} : Refusal{};
    case Route::Refused: break;
    }
    return {Kind::UnusedPort, port};
}

void Hardware::ReadClaims() {
    claims_.Read();
    claimsStale_ = false;
}

void Hardware::Word(const Refusal& refusal, Words& words) const {
    using Kind = Refusal::Kind;
    if (refusal.kind == Kind::Kernel) return claims_.Word(refusal.port, words);
    if (refusal.kind == Kind::Pci) return pci_.Word(pciRefusal_, words);
    words << "port ";
    words.Hex(refusal.port) << ": ";
    switch (refusal.kind) {
    case Kind::UnusedPort: words << "no query uses this port"; break;
    case Kind::RunsPast:
        words << "a ";
        words.Decimal(refusal.width) << "-byte access runs past the ports of one kind";
        break;
    case Kind::ByteAtAddress:
        words << "only a dword write reaches the configuration address";
        break;
    case Kind::ConfigWrite: words << "configuration space is never written"; break;
    case Kind::NoPortDevice: words.SystemError(portDevice_, portError_); break;
    case Kind::DeviceFailed: words.SystemError(portDevice_, refusal.error); break;
    case Kind::None:
    case Kind::Kernel:
    case Kind::Pci: break;
    }
}

// The window shows the dword that the kept address selects, each byte at its own lane; with
// the enable bit clear no configuration cycle would run and the window floats high.
Hardware::Refusal Hardware::ReadWindow(std::uint16_t port, int width, std::uint32_t& value) {
    value = AllOnes(width);
    if (!(configAddress_ & kConfigEnable)) return {};
    std::uint32_t dword;
    const Refusal refusal =
        ReadConfig(std::uint8_t(configAddress_ >> 16), std::uint8_t(configAddress_ >> 11 & 0x1F),
                   std::uint8_t(configAddress_ >> 8 & 0x07), configAddress_ & 0xFC, dword);
    if (!refusal) value = dword >> 8 * (port - kConfigData) & AllOnes(width);
    return refusal;
}

Hardware::Refusal Hardware::Read(std::uint16_t port, int width, std::uint32_t& value) {
    Route route;
    value = AllOnes(width);
    if (const Refusal refusal = Check(port, width, false, route)) return refusal;
    if (route == Route::ConfigData) return ReadWindow(port, width, value);
    unsigned char bytes[2];
    const ssize_t got = pread(portFd_, bytes, std::size_t(width), off_t(port));
    if (got != width) return {Refusal::Kind::DeviceFailed, port, width, got < 0 ? errno : EIO};
    value = width == 1 ? bytes[0] : std::uint32_t(bytes[0] | bytes[1] << 8);
    return {};
}

Hardware::Refusal Hardware::Write(std::uint16_t port, int width, std::uint32_t value) {
    Route route;
    if (const Refusal refusal = Check(port, width, true, route)) return refusal;
    unsigned char bytes[4];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> 8 * i);
    const ssize_t got = pwrite(portFd_, bytes, std::size_t(width), off_t(port));
    if (got != width) return {Refusal::Kind::DeviceFailed, port, width, got < 0 ? errno : EIO};
    return {};
}

void Hardware::RecordAccess(const Access& access, const Refusal& refusal) {
    const unsigned count = refusal ? refusals_.load(std::memory_order_relaxed) : 0;
    // The words of a refusal, when the host is to hear them (the first since it last asked)
    // or the trace carries them.
    char reason[kReasonSize];
    Words why(reason);
    if (refusal && (count == 0 || traceFd_ >= 0)) Word(refusal, why);
    if (refusal) {
        if (count == 0) {
            std::memcpy(firstRefusal_, reason, why.size() + 1);
            firstRefusalSize_ = why.size();
        }
        if (count < UINT_MAX) refusals_.store(count + 1, std::memory_order_release);
    }
    if (traceFd_ < 0) return;
    char text[20 + trace_line::kLineSize + sizeof trace_line::kRefused + kReasonSize];
    Words line(text);
    if (traceProcess_) line.Decimal(static_cast<unsigned long long>(getpid())) << ' ';
    char accessLine[trace_line::kLineSize];
    line << std::string_view(
        accessLine, access.op == trace_line::Op::PciCfgRead
                        ? trace_line::WritePci(accessLine, access.bus, access.device,
                                               access.function, access.reg, access.value)
                        : trace_line::WritePort(accessLine, access.op, access.port, access.value));
    if (refusal) line << trace_line::kRefused << why.View();
    line << '\n';
    // One write per line on an append-only descriptor: lines of several processes never mix.
    // A trace that cannot be written loses lines, never an access.
    const ssize_t written = write(traceFd_, line.c_str(), line.size());
    (void)written;
}

std::uint8_t Hardware::InPort(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t value;
    const Refusal refusal = Read(port, 1, value);
    Record({trace_line::Op::InPort, port, value}, refusal);
    return std::uint8_t(value);
}

std::uint16_t Hardware::InPortw(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t value;
    const Refusal refusal = Read(port, 2, value);
    Record({trace_line::Op::InPortw, port, value}, refusal);
    return std::uint16_t(value);
}

void Hardware::OutPort(std::uint16_t port, std::uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record({trace_line::Op::OutPort, port, value}, Write(port, 1, value));
}

void Hardware::OutPortd(std::uint16_t port, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port == kConfigAddress) {
        configAddress_ = value;
        Record({trace_line::Op::OutPortd, port, value}, Refusal{});
    } else {
        Record({trace_line::Op::OutPortd, port, value}, Write(port, 4, value));
    }
}

std::uint32_t Hardware::PciCfgRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   std::uint8_t reg) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t value;
    const Refusal refusal = ReadConfig(bus, device, function, reg * 4u, value);
    Record({bus, device, function, reg, value}, refusal);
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
        const std::size_t n = std::min<std::size_t>(firstRefusalSize_, size - 1);
        std::memcpy(reason, firstRefusal_, n);
        reason[n] = '\0';
    }
    const unsigned count = refusals_.exchange(0, std::memory_order_relaxed);
    firstRefusal_[0] = '\0';
    firstRefusalSize_ = 0;
    return count;
}

bool Hardware::BeginQuery() {
    std::lock_guard<std::mutex> lock(mutex_);
    claimsStale_ = true;
    return portFd_ >= 0;
}

bool Hardware::DescribeLastAccess(char* text, unsigned size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string_view device = lastRange_ ? lastRange_->device : "";
    if (text && size > 0) {
        const std::size_t n = std::min<std::size_t>(device.size(), size - 1);
        std::memcpy(text, device.data(), n);
        text[n] = '\0';
    }
    return !device.empty();
}

}  // namespace linuxhw
