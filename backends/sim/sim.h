// The simulated PC: a model of the hardware that the module talks to, behind the same five
// entry points as the real hardware-access library. Each device behaves as the hardware does
// (entry keys, configuration mode, logical-device banks, SMBus host state machines, PCI
// configuration mechanism #1), so a wrong conversation gets a wrong answer, and every access
// is recorded in order.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backends/trace_line.h"

namespace sim {

using Op = trace_line::Op;

// One call of an entry point. For port operations `port` and `value` matter; for
// PciCfgRead `bus`, `device`, `function`, `reg` and the dword read. `refusal` is 0, or names
// the reason for which the machine refused the access (Machine::RefusalReason); equality
// compares the accesses alone.
struct Access {
    Op op = Op::InPort;
    std::uint16_t port = 0;
    std::uint8_t bus = 0, device = 0, function = 0, reg = 0;
    std::uint32_t value = 0;
    std::uint16_t refusal = 0;
};
bool operator==(const Access& a, const Access& b);
inline bool operator!=(const Access& a, const Access& b) { return !(a == b); }

// Shorthands for writing expected conversations.
Access In(std::uint16_t port, std::uint8_t value);
Access InW(std::uint16_t port, std::uint16_t value);
Access Out(std::uint16_t port, std::uint8_t value);
Access OutD(std::uint16_t port, std::uint32_t value);
Access PciRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
               std::uint32_t value);

// One stable line per access, e.g. "out  0x002e 0x87", "in   0x002f 0x87",
// "inw  0x0cfe 0x0180", "outd 0x0cf8 0x80000008", "pci  00:1f.2 r2 0x01040000".
std::string Describe(const Access& a);
std::ostream& operator<<(std::ostream& os, const Access& a);

struct BoardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MachineState;  // the devices; private to the simulator

// What a board saved from a run of the quentar tool records beside the machine (its `saved`
// member): where it came from and what was asked. The machine keeps it and plays nothing of it.
struct SavedRun {
    struct Question {
        std::string query;
        std::optional<int> answer;  // nullopt: undetermined
        std::string undetermined;   // why, when undetermined
        std::uint64_t accesses = 0;
        std::string trace;          // TraceDigest of its trace lines
    };
    std::string tool, version, date;
    std::vector<std::pair<std::string, std::string>> dmi;  // e.g. {"board_name", "..."}
    std::uint64_t attachAccesses = 0;
    std::string attachTrace;          // TraceDigest of the attach's lines
    std::string attachUndetermined;   // why the attach met a refusal, if it did
    std::vector<Question> questions;  // in the order asked
    std::vector<std::string> notes;   // what the file cannot replay
};

// The DMI names (files of /sys/class/dmi/id) that a saved board may hold: those that name the
// machine and that any user may read; never a serial number, a UUID or an asset tag.
inline constexpr const char* kSavedDmiNames[] = {"sys_vendor", "product_name", "product_family",
                                                 "board_vendor", "board_name"};

// "fnv1a64:" and 16 hex digits: FNV-1a over the lines, each followed by a newline.
std::string TraceDigest(const std::vector<std::string>& lines);

class Machine {
public:
    Machine();  // an empty PC: every port reads 0xFF, every PCI function reads all ones
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The five hardware accesses. Each one is recorded in the trace (when tracing is on).
    std::uint8_t InPort(std::uint16_t port);
    std::uint16_t InPortw(std::uint16_t port);
    void OutPort(std::uint16_t port, std::uint8_t value);
    void OutPortd(std::uint16_t port, std::uint32_t value);
    std::uint32_t PciCfgRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                             std::uint8_t reg);

    const std::vector<Access>& Trace() const;
    void ClearTrace();
    // The access's trace line, with "  refused: REASON" after one that was refused.
    std::string Line(const Access& a) const;
    const std::string& RefusalReason(const Access& a) const;  // empty when not refused
    // The accesses refused since the last call (the board's `refused` member), and the first
    // one's reason in `reason` (at most `size` bytes, NUL-terminated), as the Linux hardware
    // library reports its own.
    unsigned TakeRefusals(char* reason, unsigned size);
    void SetTracing(bool on);  // on by default
    // Called with every access, under the machine's lock, whether or not tracing is on (the
    // library uses it to append the trace file). An empty function removes the listener.
    void SetTraceListener(std::function<void(const Access&)> listener);

    const std::string& Name() const;
    const std::string& Description() const;  // the board file's, or empty
    const SavedRun* Saved() const;            // a saved board's record, or null

    // State, for tests to check what a conversation left behind. nullopt when there is no
    // such chip, device or register.
    // Super I/O chip whose index port is `indexPort` (0x2E or 0x4E): ldn < 0 reads a global
    // register, otherwise register `reg` of logical device `ldn`.
    std::optional<std::uint8_t> SuperIoRegister(std::uint16_t indexPort, int ldn,
                                                std::uint8_t reg) const;
    bool SuperIoInConfigMode(std::uint16_t indexPort) const;
    // Logical device currently selected through register 0x07 of that chip.
    std::optional<std::uint8_t> SuperIoSelectedLdn(std::uint16_t indexPort) const;
    // Register of the SMBus device at 8-bit address `address` behind the host at `base`.
    std::optional<std::uint8_t> SmbusDeviceRegister(std::uint16_t base, std::uint8_t address,
                                                    std::uint8_t reg) const;
    // Byte-addressed PCI configuration space of a function.
    std::optional<std::uint32_t> PciConfigDword(std::uint8_t bus, std::uint8_t device,
                                                std::uint8_t function, std::uint8_t reg) const;

    MachineState& State();  // for the board loader
    const MachineState& State() const;

private:
    std::unique_ptr<MachineState> state_;
    std::vector<Access> trace_;
    bool tracing_ = true;
};

// Board files describe a machine in JSON (the format is in docs/boards.md). Errors name the
// file or the offending member and throw BoardError.
std::unique_ptr<Machine> LoadBoard(const std::string& json);
std::unique_ptr<Machine> LoadBoardFile(const std::string& path);
// The built-in reference board, used when no board file is named.
std::unique_ptr<Machine> ReferenceBoard();
const char* ReferenceBoardJson();

// The machine behind the five exported entry points (VOHW_InPort and the rest) of this
// library. Install(nullptr) puts an empty machine there. The library does not own it.
void Install(Machine* machine);
Machine& EntryPointMachine();

}  // namespace sim
