// Port routing, the access trace, and the installed machine with the entry points over it.
#include <atomic>
#include <ostream>

#include "backends/sim/model.h"

namespace sim {

// ---- Accesses ----

bool operator==(const Access& a, const Access& b) {
    if (a.op != b.op || a.value != b.value) return false;
    if (a.op == Op::PciCfgRead)
        return a.bus == b.bus && a.device == b.device && a.function == b.function &&
               a.reg == b.reg;
    return a.port == b.port;
}

namespace {
Access PortAccess(Op op, std::uint16_t port, std::uint32_t value) {
    Access a;
    a.op = op;
    a.port = port;
    a.value = value;
    return a;
}
}  // namespace

Access In(std::uint16_t port, std::uint8_t value) { return PortAccess(Op::InPort, port, value); }
Access InW(std::uint16_t port, std::uint16_t value) {
    return PortAccess(Op::InPortw, port, value);
}
Access Out(std::uint16_t port, std::uint8_t value) {
    return PortAccess(Op::OutPort, port, value);
}
Access OutD(std::uint16_t port, std::uint32_t value) {
    return PortAccess(Op::OutPortd, port, value);
}
Access PciRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
               std::uint32_t value) {
    Access a;
    a.op = Op::PciCfgRead;
    a.bus = bus;
    a.device = device;
    a.function = function;
    a.reg = reg;
    a.value = value;
    return a;
}

std::string Describe(const Access& a) {
    if (a.op == Op::PciCfgRead)
        return trace_line::Pci(a.bus, a.device, a.function, a.reg, a.value);
    return trace_line::Port(a.op, a.port, a.value);
}

std::ostream& operator<<(std::ostream& os, const Access& a) { return os << Describe(a); }

// ---- Port routing ----

SuperIoChip* MachineState::Chip(std::uint16_t indexPort) const {
    for (const auto& chip : chips)
        if (chip->IndexPort() == indexPort) return chip.get();
    return nullptr;
}

SmbusHost* MachineState::Smbus(std::uint16_t base) const {
    for (const auto& host : smbusHosts)
        if (host->Base() == base) return host.get();
    return nullptr;
}

std::uint8_t MachineState::ReadByte(std::uint16_t port) {
    if (noHardware) return 0xFF;
    std::uint8_t value = 0xFF;  // pulled up: nothing drives the bus
    for (const auto& chip : chips)
        if (chip->Claims(port)) value &= chip->Read(port);
    for (const auto& host : smbusHosts)
        if (host->Claims(port)) value &= host->Read(port);
    if (pci.Claims(port)) value &= pci.Read(port);
    // The devices saw the read; only the data is lost.
    return readsZero ? 0x00 : value;
}

void MachineState::WriteByte(std::uint16_t port, std::uint8_t value) {
    if (noHardware) return;
    for (const auto& chip : chips)
        if (chip->Claims(port)) chip->Write(port, value);
    for (const auto& host : smbusHosts)
        if (host->Claims(port)) host->Write(port, value);
    if (pci.Claims(port)) pci.Write(port, value);
}

// ---- Machine ----

Machine::Machine() : state_(std::make_unique<MachineState>()) {}
Machine::~Machine() = default;

namespace {
void Record(MachineState& s, std::vector<Access>& trace, bool tracing, const Access& a) {
    if (tracing) trace.push_back(a);
    if (s.listener) s.listener(a);
}
}  // namespace

std::uint8_t Machine::InPort(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::uint8_t value = state_->ReadByte(port);
    Record(*state_, trace_, tracing_, In(port, value));
    return value;
}

// A 16-bit read is two byte cycles, low byte first; port + 1 wraps at 0xFFFF.
std::uint16_t Machine::InPortw(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::uint8_t lo = state_->ReadByte(port);
    const std::uint8_t hi = state_->ReadByte(std::uint16_t(port + 1));
    const std::uint16_t value = std::uint16_t(lo | hi << 8);
    Record(*state_, trace_, tracing_, InW(port, value));
    return value;
}

void Machine::OutPort(std::uint16_t port, std::uint8_t value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->WriteByte(port, value);
    Record(*state_, trace_, tracing_, Out(port, value));
}

// A 32-bit write at 0xCF8 loads the configuration address latch; anywhere else it is four
// byte cycles, low byte first.
void Machine::OutPortd(std::uint16_t port, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (port == 0xCF8) {
        if (!state_->noHardware) state_->pci.WriteAddress(value);
    } else {
        for (int i = 0; i < 4; ++i)
            state_->WriteByte(std::uint16_t(port + i), std::uint8_t(value >> (8 * i)));
    }
    Record(*state_, trace_, tracing_, OutD(port, value));
}

std::uint32_t Machine::PciCfgRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                  std::uint8_t reg) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::uint32_t value =
        state_->noHardware ? kAllOnes<std::uint32_t> : state_->pci.ReadDword(bus, device, function, reg);
    Record(*state_, trace_, tracing_, PciRead(bus, device, function, reg, value));
    return value;
}

const std::vector<Access>& Machine::Trace() const { return trace_; }
void Machine::ClearTrace() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    trace_.clear();
}
void Machine::SetTracing(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    tracing_ = on;
}
void Machine::SetTraceListener(std::function<void(const Access&)> listener) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->listener = std::move(listener);
}

const std::string& Machine::Name() const { return state_->name; }
const std::string& Machine::Description() const { return state_->description; }

std::optional<std::uint8_t> Machine::SuperIoRegister(std::uint16_t indexPort, int ldn,
                                                     std::uint8_t reg) const {
    const SuperIoChip* chip = state_->Chip(indexPort);
    if (!chip) return std::nullopt;
    return chip->Register(ldn, reg);
}

bool Machine::SuperIoInConfigMode(std::uint16_t indexPort) const {
    for (const auto& chip : state_->chips)
        if (chip->IndexPort() == indexPort && chip->InConfigMode()) return true;
    return false;
}

std::optional<std::uint8_t> Machine::SuperIoSelectedLdn(std::uint16_t indexPort) const {
    const SuperIoChip* chip = state_->Chip(indexPort);
    if (!chip) return std::nullopt;
    return chip->SelectedLdn();
}

std::optional<std::uint8_t> Machine::SmbusDeviceRegister(std::uint16_t base, std::uint8_t address,
                                                         std::uint8_t reg) const {
    const SmbusHost* host = state_->Smbus(base);
    if (!host) return std::nullopt;
    return host->DeviceRegister(address, reg);
}

std::optional<std::uint32_t> Machine::PciConfigDword(std::uint8_t bus, std::uint8_t device,
                                                     std::uint8_t function,
                                                     std::uint8_t reg) const {
    const PciSpace::Config* config = state_->pci.Find(bus, device, function);
    if (!config || reg > 0xFC) return std::nullopt;
    // `reg` is a byte offset; an unaligned offset gives the four bytes from there on.
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        const unsigned at = reg + unsigned(i);
        value = value << 8 | ((*config)[at / 4] >> (8 * (at % 4)) & 0xFF);
    }
    return value;
}

MachineState& Machine::State() { return *state_; }
const MachineState& Machine::State() const { return *state_; }

// ---- The machine behind the exported entry points ----

namespace {
std::atomic<Machine*> installed{nullptr};

Machine& EmptyMachine() {
    static Machine empty;
    return empty;
}
}  // namespace

void Install(Machine* machine) { installed.store(machine); }

Machine& EntryPointMachine() {
    Machine* machine = installed.load();
    return machine ? *machine : EmptyMachine();
}

}  // namespace sim

// The five entry points of the library, and of every program that links the simulator in,
// act on the installed machine.
namespace {
struct ExportedBackend {
    using Device = sim::Machine;
    static Device& Instance() { return sim::EntryPointMachine(); }
};
}  // namespace
#include "backends/exports.h"
