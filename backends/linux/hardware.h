// The real hardware behind the five entry points, over the kernel's own interfaces: byte
// ports through the port device (/dev/port), PCI configuration space through sysfs, and what
// the kernel holds of the ports from /proc/ioports and sysfs, read again for each query. Every
// access that this library does not make is refused: a refused read gives all ones, a refused
// write does nothing, and the refusal is counted with its reason for the host to take.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <map>

#include "backends/linux/claims.h"
#include "backends/linux/pci_sysfs.h"
#include "backends/linux/port_table.h"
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
    std::uint32_t Read(std::uint16_t port, int width, std::string& refusal);
    void Write(std::uint16_t port, int width, std::uint32_t value, std::string& refusal);
    std::string Check(std::uint16_t port, int width, bool write, Route& route);
    std::string DeviceRefusal(std::uint16_t port);
    std::uint32_t ReadWindow(std::uint16_t port, int width, std::string& refusal);
    // Counts the access as refused when `refusal` says why, and appends its trace line.
    void RecordAccess(const std::string& line, const std::string& refusal);

    std::mutex mutex_;
    PciSysfs pci_;
    std::string portDevice_;
    int portFd_ = -1;
    std::string portError_;
    std::string sysfs_;
    std::string ioports_;
    std::map<std::uint16_t, PortVerdict> verdicts_;  // of every port sent to the port device
    bool verdictsStale_ = true;                      // read again at the next device access
    bool force_;
    bool traceProcess_;
    int lastPort_ = -1;  // the port of the last access
    std::uint32_t configAddress_ = 0;  // the last dword written to 0xCF8
    int traceFd_ = -1;
    std::string startProblem_;
    std::atomic<unsigned> refusals_{0};  // read without the lock when there are none
    std::string firstRefusal_;
};

}  // namespace linuxhw
