// The devices of the simulated PC and the helpers that read their board-file members.
// Private to the simulator: tests and tools use sim/sim.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/entry_points.h"
#include "backends/sim/sim.h"

namespace sim {

using Json = nlohmann::json;

// ---- Board-file reading. Every error names the member it is about. ----
namespace board {

[[noreturn]] void Fail(const std::string& where, const std::string& what);
// `where` followed by one member's name, shortened when the name is long.
std::string Member(const std::string& where, const std::string& name);
// A name or text from the file in single quotes, shortened when it is long.
std::string Quoted(const std::string& text);
// What a message quotes of a value: at most a line of it, one level deep.
std::string Excerpt(const Json& value);
// A JSON integer or a string "0x2E" / "46", at most `max`.
std::uint32_t Number(const Json& value, const std::string& where, std::uint32_t max);
// An object key holding a number in the same notation ("0xF1").
std::uint32_t KeyNumber(const std::string& key, const std::string& where, std::uint32_t max);
// The members of an object whose names are numbers in that notation (registers, logical
// devices, addresses, offsets), in the order of their names; a number given twice, however it is spelled
// ("0x21" and "33"), is an error that names `what` it is.
struct NumberedMember {
    std::uint32_t number;
    std::string key;
    const Json* value;
};
std::vector<NumberedMember> NumberedMembers(const Json& value, const std::string& where,
                                            std::uint32_t max, const char* what);
bool Bool(const Json& value, const std::string& where);
std::string String(const Json& value, const std::string& where);
// A list of words, each of which sets its flag: "exit": ["ite", "winbond"]. An unknown word
// is an error that names `what` it is and lists the words.
void Flags(const Json& list, const std::string& where, const char* what,
           std::initializer_list<std::pair<const char*, bool*>> words);
// Checks that `value` is an object whose members are all in `allowed`.
void Members(const Json& value, const std::string& where,
             std::initializer_list<const char*> allowed);
void RequireArray(const Json& value, const std::string& where);
// A { "0x58": "0x71", ... } map of 8-bit registers; keys from `lo` to `hi`.
std::map<std::uint8_t, std::uint8_t> RegisterMap(const Json& value, const std::string& where,
                                                 std::uint8_t lo, std::uint8_t hi);

}  // namespace board

// ---- Port devices. ----
// The I/O bus is wired-AND: a read returns the AND of every device that claims the port,
// 0xFF when none does; a write reaches every claimant.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual bool Claims(std::uint16_t port) const = 0;
    virtual std::uint8_t Read(std::uint16_t port) = 0;
    virtual void Write(std::uint16_t port, std::uint8_t value) = 0;
};

// A Super I/O chip at a configuration port pair (index port, index port + 1).
class SuperIoChip : public PortDevice {
public:
    struct Exits {
        bool ite = false;      // writing bit 1 into register 0x02
        bool winbond = false;  // 0xAA written to the index port
    };
    using Key = std::vector<std::uint8_t>;
    // Registers and bytes of the conversation as the chips take them.
    static constexpr std::uint8_t kConfigControl = 0x02;  // bit 1: the ITE exit
    static constexpr std::uint8_t kIteExitBit = 0x02;
    static constexpr std::uint8_t kLdnSelect = 0x07;
    static constexpr std::uint8_t kWinbondExit = 0xAA;  // to the index port

    // The chip wakes on any of `keys`; with none it never does.
    SuperIoChip(std::uint16_t indexPort, std::vector<Key> keys, Exits exits);

    bool Claims(std::uint16_t port) const override;
    std::uint8_t Read(std::uint16_t port) override;
    void Write(std::uint16_t port, std::uint8_t value) override;

    std::uint16_t IndexPort() const { return indexPort_; }
    bool InConfigMode() const { return configMode_; }
    std::uint8_t Index() const { return index_; }  // the register the index port selects
    std::uint8_t SelectedLdn() const { return selectedLdn_; }
    bool HasLdn(std::uint8_t ldn) const { return ldns_.count(ldn) != 0; }
    std::optional<std::uint8_t> Register(int ldn, std::uint8_t reg) const;

    // Board setup: bypasses read-only registers.
    void SetConfigMode(bool on) { configMode_ = on; }
    void SetGlobal(std::uint8_t reg, std::uint8_t value);
    void AddLdn(std::uint8_t ldn);
    void SetLdnRegister(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value);

private:
    void WriteIndex(std::uint8_t value);
    void WriteData(std::uint8_t value);
    std::uint8_t ReadData() const;

    std::uint16_t indexPort_;
    std::vector<Key> keys_;
    std::size_t longestKey_ = 0;
    Exits exits_;

    std::vector<std::uint8_t> recent_;  // last index-port bytes while waiting for the key
    bool configMode_ = false;
    std::uint8_t index_ = 0;
    std::uint8_t selectedLdn_ = 0;
    std::array<std::uint8_t, 0x30> globals_{};
    std::map<std::uint8_t, std::array<std::uint8_t, 0x100>> ldns_;
};

std::unique_ptr<SuperIoChip> ParseSuperIoChip(const Json& value, const std::string& where);

// The register layouts of the SMBus host controllers: each register's offset from the base,
// and the control and status bits. Status bits 1-4 clear where 1s are written.
struct SmbusLayout {
    const char* name;           // "A" or "B", as board files name it
    std::uint16_t defaultBase;  // where a board's host of this layout sits unless it says
    std::uint8_t status, busy, control, command, address, data;  // A: busy is status bit 0
    std::uint8_t start, protocolMask, byteData, kill;  // control bits
    std::uint8_t success, deviceError, failed;         // status bits
};
inline constexpr SmbusLayout kSmbusLayoutA{"A", 0xE800, 0, 0, 2, 3, 4, 5,
                                           0x40, 0x1C, 0x08, 0x02, 0x02, 0x04, 0x10};
inline constexpr SmbusLayout kSmbusLayoutB{"B", 0xE600, 0, 2, 3, 5, 4, 8,
                                           0x10, 0x0F, 0x02, 0x20, 0x08, 0x04, 0x02};
inline constexpr std::uint8_t kSmbusStatusClearable = 0x1E;
inline constexpr const SmbusLayout* kSmbusLayouts[] = {&kSmbusLayoutA, &kSmbusLayoutB};

// An SMBus host controller; the two register layouts derive from it.
class SmbusHost : public PortDevice {
public:
    enum class Outcome { Normal, DeviceError, Never };
    struct Behaviour {
        std::uint32_t completesOnRead = 2;  // the status read that first shows completion
        Outcome outcome = Outcome::Normal;
        std::optional<std::uint8_t> completionStatus;  // status shown on completion instead
        bool busyStuck = false;
    };
    // Reads as seen: `count` reads in a row that show `value`.
    struct Run {
        std::uint8_t value;
        std::uint32_t count;
    };
    // One transaction as a saved board gives it: the reads of the busy indication before its
    // start, and of the status after it. Its bus cycle runs at the start when the last status
    // it shows reports success.
    struct SeenTransaction {
        std::vector<Run> idle, status;
    };
    using Registers = std::array<std::uint8_t, 0x100>;

    SmbusHost(const SmbusLayout& layout, std::uint16_t base, Behaviour behaviour);
    bool Claims(std::uint16_t port) const override;

    const SmbusLayout& Layout() const { return layout_; }
    std::uint16_t Base() const { return base_; }
    void AddDevice(std::uint8_t address, const std::map<std::uint8_t, std::uint8_t>& regs);
    std::optional<std::uint8_t> DeviceRegister(std::uint8_t address, std::uint8_t reg) const;
    void SetSeen(std::vector<SeenTransaction> seen) { seen_ = std::move(seen); }

protected:
    // Starts a byte-data transaction with the address, command and data latched now.
    void Start(std::uint8_t address, std::uint8_t command, std::uint8_t data,
               std::uint8_t& readByte);
    void Abort() { pending_ = false; }
    bool Pending() const { return pending_; }
    // Counts one status read; true when the transaction completes on this read. `acked`
    // then tells whether a device took part; after an acknowledged read the device's byte
    // is in `readByte`, otherwise `readByte` is left alone.
    bool PollCompletes(bool& acked, std::uint8_t& readByte);
    // The reads that a seen transaction gives instead of the model's, or nullopt where the
    // board gives none: the status, and the busy indication before a start (layout A: the
    // status once it has been written after a start).
    std::optional<std::uint8_t> SeenStatus();
    std::optional<std::uint8_t> SeenIdle();
    void StatusWritten() { polling_ = false; }

    const SmbusLayout& layout_;
    std::uint16_t base_;
    Behaviour behaviour_;

private:
    bool Execute(std::uint8_t& readByte);
    bool Cycle(std::uint8_t& readByte);
    struct Cursor {
        std::size_t run = 0;
        std::uint32_t used = 0;
    };
    static std::optional<std::uint8_t> Next(const std::vector<Run>& runs, Cursor& at);

    std::map<std::uint8_t, Registers> devices_;
    bool pending_ = false;
    std::uint32_t reads_ = 0;
    std::uint8_t address_ = 0, command_ = 0, data_ = 0;

    std::vector<SeenTransaction> seen_;
    std::size_t started_ = 0;  // starts so far
    bool polling_ = false;     // status reads belong to the last start, not to the next one
    Cursor statusAt_, idleAt_;
};

std::unique_ptr<SmbusHost> ParseSmbusHost(const Json& value, const std::string& where);

// PCI configuration space, and configuration mechanism #1 on ports 0xCF8 / 0xCFC-0xCFF.
class PciSpace : public PortDevice {
public:
    // A function's configuration space: the 256-byte header, and the extended space up to
    // 4096 bytes where the board gives it.
    struct Config {
        std::array<std::uint32_t, 64> header{};
        std::vector<std::uint32_t> extended;  // dwords 64 on
        std::uint32_t Dword(std::size_t reg) const {
            if (reg < header.size()) return header[reg];
            reg -= header.size();
            return reg < extended.size() ? extended[reg] : kAllOnes<std::uint32_t>;
        }
    };

    bool Claims(std::uint16_t port) const override;
    std::uint8_t Read(std::uint16_t port) override;
    void Write(std::uint16_t, std::uint8_t) override {}  // configuration writes are dropped

    void WriteAddress(std::uint32_t value) { address_ = value; }
    std::uint32_t Address() const { return address_; }
    std::uint32_t ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                            std::uint8_t reg) const;
    const Config* Find(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const;
    Config& Add(std::uint8_t bus, std::uint8_t device, std::uint8_t function);

private:
    static std::uint32_t Key(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
        return std::uint32_t(bus) << 8 | std::uint32_t(device) << 3 | function;
    }
    std::map<std::uint32_t, Config> functions_;
    std::uint32_t address_ = 0;
};

void ParsePciFunctions(const Json& value, const std::string& where, PciSpace& pci);
// "00:1f.2" as lspci prints it.
struct PciLocation {
    std::uint8_t bus, device, function;
};
PciLocation ParsePciLocation(const Json& value, const std::string& where);

// The top-level members of a saved board: `refused` and `saved`.
void ParseRefusals(const Json& value, const std::string& where, MachineState& s);
SavedRun ParseSavedRun(const Json& value, const std::string& where);

// An access that the machine refuses, as the Linux hardware library refuses one: a refused
// read gives all ones, a refused write does nothing, and the reason is reported.
struct PciRefusal {
    bool everyFunction = false;
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t from = 0;  // the first byte offset refused
    std::uint16_t reason = 0;
};

struct MachineState {
    std::string name = "empty";
    std::string description;
    std::optional<SavedRun> saved;
    std::vector<std::string> refusalReasons;        // Access::refusal - 1 indexes it
    std::map<std::uint16_t, std::uint16_t> refusedPorts;  // port: its reason
    std::vector<PciRefusal> pciRefusals;
    unsigned refusedUntaken = 0;
    std::uint16_t firstUntaken = 0;
    std::vector<std::unique_ptr<SuperIoChip>> chips;
    std::vector<std::unique_ptr<SmbusHost>> smbusHosts;
    PciSpace pci;
    bool readsZero = false;   // fault: every port read returns 0x00
    bool noHardware = false;  // fault: nothing answers anywhere
    std::function<void(const Access&)> listener;
    std::mutex mutex;

    // The reason for refusing the bytes `port` .. `port + width - 1`, or 0.
    std::uint16_t PortRefusal(std::uint16_t port, int width) const;
    // The reason for refusing a read at byte `offset` of that function's space, or 0.
    std::uint16_t PciRefusalOf(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                               unsigned offset) const;
    void NoteRefusal(std::uint16_t reason);

    SuperIoChip* Chip(std::uint16_t indexPort) const;
    SmbusHost* Smbus(std::uint16_t base) const;
    std::uint8_t ReadByte(std::uint16_t port);
    void WriteByte(std::uint16_t port, std::uint8_t value);
};

}  // namespace sim
