// The real hardware behind the five entry points, over the kernel's own interfaces: byte
// ports through the port device (/dev/port), PCI configuration space through sysfs, and what
// the kernel holds of the ports from /proc/ioports and sysfs, read again for each query. Every
// access that this library does not make is refused: a refused read gives all ones, a refused
// write does nothing, and the refusal is counted with its reason for the host to take.
// Nothing is allocated after construction: a trace line is made only when a trace is written,
// and the words of a refusal only when the host is to hear them or the trace to carry them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "backends/linux/claims.h"
#include "backends/linux/pci_sysfs.h"
#include "backends/linux/port_table.h"
#include "backends/linux/reasons.h"
#include "backends/trace_line.h"

namespace linuxhw {

// What the library reads: where the kernel's interfaces are, and what the user allowed.
struct Settings {
    std::string sysfs = "/sys";
    std::string portDevice = "/dev/port";
    std::string ioports = "/proc/ioports";
    bool force = false;  // drive ports that a kernel driver has claimed
    std::string trace;   // append one line per access to this file; empty: no trace
    bool traceProcess = false;  // begin each trace line with the process ID
};

// VIVUZORE_SYSFS, VIVUZORE_PORT_DEVICE, VIVUZORE_IOPORTS, VIVUZORE_FORCE=1, VIVUZORE_TRACE and
// VIVUZORE_TRACE_PID=1, each where set. A program running set-user-ID or with added
// capabilities takes none of them from its caller.
Settings SettingsFromEnvironment();

class Hardware {
public:
    explicit Hardware(const Settings& settings);
    ~Hardware();
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    std::uint8_t InPort(std::uint16_t port);
    std::uint16_t InPortw(std::uint16_t port);  // two byte cycles, low byte first
    void OutPort(std::uint16_t port, std::uint8_t value);
    void OutPortd(std::uint16_t port, std::uint32_t value);
    std::uint32_t PciCfgRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                             std::uint8_t reg);

    // The accesses refused since the last call, and the reason of the first of them, cut to
    // `size` bytes with its NUL.
    unsigned TakeRefusals(char* reason, unsigned size);

    // A query begins: what the kernel holds of the ports is read again at its first access to
    // the port device, so that a driver loaded since the last query is seen. True when port
    // accesses reach the machine's ports (the port device is open), so that the query's
    // conversation must hold the machine-wide port lock.
    bool BeginQuery();

    // What the port of the last access belongs to ("SMBus host at 0xE600"), cut to `size`
    // bytes with its NUL; false, with `text` empty, before any port access and after one to a
    // port that no query uses.
    bool DescribeLastAccess(char* text, unsigned size);

    // What went wrong while starting, for one line on stderr; empty when nothing did.
    const std::string& StartProblem() const { return startProblem_; }

private:
    // Why an access was refused, kept until its words are needed (Word): a word of its own, so
    // that an access that goes through costs a test of it.
    struct Refusal {
        enum class Kind : std::uint8_t {
            None,
            UnusedPort,     // no conversation uses the port
            RunsPast,       // a wide access runs past the ports of one kind
            ByteAtAddress,  // only a dword write reaches the configuration address
            ConfigWrite,    // configuration space is never written
            NoPortDevice,   // the port device could not be opened
            Kernel,         // what the kernel holds of the port (claims_)
            DeviceFailed,   // the port device's read or write failed (error)
            Pci,            // a configuration read (pciRefusal_)
        } kind = Kind::None;
        std::uint8_t width = 0;  // RunsPast
        std::uint16_t port = 0;
        int error = 0;

        Refusal() = default;
        Refusal(Kind kind, std::uint16_t port, int width = 0, int error = 0)
            : kind(kind), width(std::uint8_t(width)), port(port), error(error) {}
        explicit operator bool() const { return kind != Kind::None; }
    };
    // An access as its trace line gives it.
    struct Access {
        trace_line::Op op;
        std::uint16_t port = 0;
        std::uint32_t value;
        std::uint8_t bus = 0, device = 0, function = 0, reg = 0;

        Access(trace_line::Op op, std::uint16_t port, std::uint32_t value)
            : op(op), port(port), value(value) {}
        Access(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
               std::uint32_t value)
            : op(trace_line::Op::PciCfgRead), value(value), bus(bus), device(device),
              function(function), reg(reg) {}
    };

    Refusal Read(std::uint16_t port, int width, std::uint32_t& value);
    Refusal Write(std::uint16_t port, int width, std::uint32_t value);
    Refusal Check(std::uint16_t port, int width, bool write, Route& route);
    Refusal DeviceRefusal(const PortRange& range, std::uint16_t port) {
        if (portFd_ < 0) return {Refusal::Kind::NoPortDevice, port};
        if (claimsStale_) ReadClaims();
        return claims_.Refuses(SlotOf(range, port), force_) ? Refusal{Refusal::Kind::Kernel, port}
                                                            : Refusal{};
    }
    [[gnu::noinline, gnu::cold]] void ReadClaims();
    Refusal ReadWindow(std::uint16_t port, int width, std::uint32_t& value);
    Refusal ReadConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       unsigned offset, std::uint32_t& value) {
        pciRefusal_.kind = PciSysfs::Refusal::Kind::None;
        value = pci_.ReadDword(bus, device, function, offset, pciRefusal_);
        return pciRefusal_ ? Refusal{Refusal::Kind::Pci, 0} : Refusal{};
    }
    void Word(const Refusal& refusal, Words& words) const;
    // Counts the access as refused when `refusal` says why, and appends its trace line; an
    // access that went through untraced costs a test.
    void Record(const Access& access, const Refusal& refusal) {
        if (refusal || traceFd_ >= 0) RecordAccess(access, refusal);
    }
    void RecordAccess(const Access& access, const Refusal& refusal);

    std::mutex mutex_;
    PciSysfs pci_;
    PciSysfs::Refusal pciRefusal_;  // of the access being made
    KernelClaims claims_;           // of every port sent to the port device
    bool claimsStale_ = true;       // read again at the next device access
    std::string portDevice_;
    int portFd_ = -1;
    int portError_ = 0;  // why the port device could not be opened
    bool force_;
    bool traceProcess_;
    const PortRange* lastRange_ = nullptr;  // of the last access; null: none, or an unused port
    std::uint32_t configAddress_ = 0;  // the last dword written to 0xCF8
    int traceFd_ = -1;
    std::string startProblem_;
    std::atomic<unsigned> refusals_{0};  // read without the lock when there are none
    char firstRefusal_[kReasonSize] = "";
    std::size_t firstRefusalSize_ = 0;
};

}  // namespace linuxhw
