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

    SuperIoChip(std::uint16_t indexPort, std::vector<std::uint8_t> key, Exits exits);

    bool Claims(std::uint16_t port) const override;
    std::uint8_t Read(std::uint16_t port) override;
    void Write(std::uint16_t port, std::uint8_t value) override;

    std::uint16_t IndexPort() const { return indexPort_; }
    bool InConfigMode() const { return configMode_; }
    std::uint8_t SelectedLdn() const { return selectedLdn_; }
    std::optional<std::uint8_t> Register(int ldn, std::uint8_t reg) const;

    // Board setup: bypasses read-only registers.
    void SetGlobal(std::uint8_t reg, std::uint8_t value);
    void AddLdn(std::uint8_t ldn);
    void SetLdnRegister(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value);

private:
    void WriteIndex(std::uint8_t value);
    void WriteData(std::uint8_t value);
    std::uint8_t ReadData() const;

    std::uint16_t indexPort_;
    std::vector<std::uint8_t> key_;
    Exits exits_;

    std::vector<std::uint8_t> recent_;  // last index-port bytes while waiting for the key
    bool configMode_ = false;
    std::uint8_t index_ = 0;
    std::uint8_t selectedLdn_ = 0;
    std::array<std::uint8_t, 0x30> globals_{};
    std::map<std::uint8_t, std::array<std::uint8_t, 0x100>> ldns_;
};

std::unique_ptr<SuperIoChip> ParseSuperIoChip(const Json& value, const std::string& where);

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
    using Registers = std::array<std::uint8_t, 0x100>;

    SmbusHost(std::uint16_t base, Behaviour behaviour);
    bool Claims(std::uint16_t port) const override;

    std::uint16_t Base() const { return base_; }
    void AddDevice(std::uint8_t address, const std::map<std::uint8_t, std::uint8_t>& regs);
    std::optional<std::uint8_t> DeviceRegister(std::uint8_t address, std::uint8_t reg) const;

protected:
    // Starts a byte-data transaction with the address, command and data latched now.
    void Start(std::uint8_t address, std::uint8_t command, std::uint8_t data);
    void Abort() { pending_ = false; }
    bool Pending() const { return pending_; }
    // Counts one status read; true when the transaction completes on this read. `acked`
    // then tells whether a device took part; after an acknowledged read the device's byte
    // is in `readByte`, otherwise `readByte` is left alone.
    bool PollCompletes(bool& acked, std::uint8_t& readByte);

    std::uint16_t base_;
    Behaviour behaviour_;

private:
    bool Execute(std::uint8_t& readByte);

    std::map<std::uint8_t, Registers> devices_;
    bool pending_ = false;
    std::uint32_t reads_ = 0;
    std::uint8_t address_ = 0, command_ = 0, data_ = 0;
};

std::unique_ptr<SmbusHost> ParseSmbusHost(const Json& value, const std::string& where);

// PCI configuration space, and configuration mechanism #1 on ports 0xCF8 / 0xCFC-0xCFF.
class PciSpace : public PortDevice {
public:
    using Config = std::array<std::uint32_t, 64>;

    bool Claims(std::uint16_t port) const override;
    std::uint8_t Read(std::uint16_t port) override;
    void Write(std::uint16_t, std::uint8_t) override {}  // configuration writes are dropped

    void WriteAddress(std::uint32_t value) { address_ = value; }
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

struct MachineState {
    std::string name = "empty";
    std::string description;
    std::vector<std::unique_ptr<SuperIoChip>> chips;
    std::vector<std::unique_ptr<SmbusHost>> smbusHosts;
    PciSpace pci;
    bool readsZero = false;   // fault: every port read returns 0x00
    bool noHardware = false;  // fault: nothing answers anywhere
    std::function<void(const Access&)> listener;
    std::mutex mutex;

    SuperIoChip* Chip(std::uint16_t indexPort) const;
    SmbusHost* Smbus(std::uint16_t base) const;
    std::uint8_t ReadByte(std::uint16_t port);
    void WriteByte(std::uint16_t port, std::uint8_t value);
};

}  // namespace sim
