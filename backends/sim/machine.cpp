// Port routing, the access trace, and the installed machine with the entry points over it.
#include <atomic>
#include <cstdio>
#include <ostream>

#include "backends/sim/model.h"

namespace sim {

// ---- Accesses ----

bool operator==(const Access& a, const Access& b) {
    // `refusal` is not compared, so an access that was refused equals an unrefused one with the
    // same operation, address and value.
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

// A newline is hashed after each line, so the lines "ab", "c" and "a", "bc" give different
// digests. An empty list gives the start value itself, "fnv1a64:cbf29ce484222325".
std::string TraceDigest(const std::vector<std::string>& lines) {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    const auto add = [&hash](unsigned char c) { hash = (hash ^ c) * 0x100000001b3ull; };
    for (const std::string& line : lines) {
        for (char c : line) add(static_cast<unsigned char>(c));
        add('\n');
    }
    char text[32];
    std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// ---- Refusals ----

std::uint16_t MachineState::PortRefusal(std::uint16_t port, int width) const {
    // One refused byte refuses the whole access, and the lowest refused byte gives the reason. The
    // port wraps like the byte cycles do: a 16-bit read at 0xFFFF checks 0xFFFF and then 0x0000.
    if (refusedPorts.empty()) return 0;
    for (int i = 0; i < width; ++i) {
        const auto it = refusedPorts.find(std::uint16_t(port + i));
        if (it != refusedPorts.end()) return it->second;
    }
    return 0;
}

std::uint16_t MachineState::PciRefusalOf(std::uint8_t bus, std::uint8_t device,
                                         std::uint8_t function, unsigned offset) const {
    // The first matching entry decides the reason, so the order of the list matters. An entry with
    // `everyFunction` set matches whatever its address and `from` hold; the others refuse from
    // byte `from` to the end of the function's space.
    for (const PciRefusal& r : pciRefusals)
        if (r.everyFunction || (r.bus == bus && r.device == device && r.function == function &&
                                offset >= r.from))
            return r.reason;
    return 0;
}

// `firstUntaken` is meaningful only while `refusedUntaken` is nonzero, which is why TakeRefusals
// resets just the count. The count stops at its maximum, as wrapping to 0 would make the refusals
// look taken.
void MachineState::NoteRefusal(std::uint16_t reason) {
    if (!reason) return;
    if (refusedUntaken == 0) firstUntaken = reason;
    if (refusedUntaken < ~0u) ++refusedUntaken;
}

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

// Each claimant is read even if the value is already 0, since a read may change a device's state.
// Two claimants giving 0xF0 and 0x3C read as 0x30. Takes no lock: the calling Machine method holds
// the mutex.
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
// Runs with the state's mutex held, and so does the listener: a listener that calls a Machine
// method which locks would deadlock. Refused accesses are recorded too, and the listener is called
// whether or not tracing is on.
void Record(MachineState& s, std::vector<Access>& trace, bool tracing, Access a,
            std::uint16_t refusal) {
    a.refusal = refusal;
    s.NoteRefusal(refusal);
    if (tracing) trace.push_back(a);
    if (s.listener) s.listener(a);
}

// A port read refused for the port's sake, or, in the configuration data window, for the sake
// of the function and offset that the address latch selects.
std::uint16_t ReadRefusal(const MachineState& s, std::uint16_t port, int width) {
    if (const std::uint16_t reason = s.PortRefusal(port, width)) return reason;
    // Passes any read that overlaps 0xCFC-0xCFF, even one starting below it: a 16-bit read at
    // 0xCFB ends at 0xCFD and goes on, while one at 0xCFA ends at 0xCFC and stops here.
    if (s.pciRefusals.empty() || port + width <= 0xCFC || port > 0xCFF) return 0;
    const std::uint32_t address = s.pci.Address();
    // Bit 31 of the latch enables configuration cycles; without it the data window selects no
    // function to refuse.
    if (!(address & 0x80000000u)) return 0;
    // The latch holds the bus in bits 16-23, device in 11-15, function in 8-10 and the
    // dword-aligned offset in 2-7. For example 0x8000FA40 selects bus 0, device 0x1F, function 2,
    // offset 0x40.
    return s.PciRefusalOf(std::uint8_t(address >> 16), std::uint8_t(address >> 11 & 0x1F),
                          std::uint8_t(address >> 8 & 0x07), address & 0xFC);
}
}  // namespace

std::uint8_t Machine::InPort(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Refusal is settled before any device is touched, so a refused read has no side effects,
    // unlike a read under `readsZero`.
    const std::uint16_t refusal = ReadRefusal(*state_, port, 1);
    const std::uint8_t value = refusal ? 0xFF : state_->ReadByte(port);
    Record(*state_, trace_, tracing_, In(port, value), refusal);
    return value;
}

// A 16-bit read is two byte cycles, low byte first; port + 1 wraps at 0xFFFF.
std::uint16_t Machine::InPortw(std::uint16_t port) {
    // One lock covers both byte cycles, so no access from another thread can come between them.
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::uint16_t refusal = ReadRefusal(*state_, port, 2);
    std::uint16_t value = 0xFFFF;
    if (!refusal) {
        const std::uint8_t lo = state_->ReadByte(port);
        const std::uint8_t hi = state_->ReadByte(std::uint16_t(port + 1));
        value = std::uint16_t(lo | hi << 8);
    }
    Record(*state_, trace_, tracing_, InW(port, value), refusal);
    return value;
}

void Machine::OutPort(std::uint16_t port, std::uint8_t value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A refused write reaches no device, but is still recorded with the value the caller tried to
    // write.
    const std::uint16_t refusal = state_->PortRefusal(port, 1);
    if (!refusal) state_->WriteByte(port, value);
    Record(*state_, trace_, tracing_, Out(port, value), refusal);
}

// A 32-bit write at 0xCF8 loads the configuration address latch; anywhere else it is four
// byte cycles, low byte first.
void Machine::OutPortd(std::uint16_t port, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // All four bytes are checked even at 0xCF8, so a refusal on 0xCF8-0xCFB also keeps the address
    // latch unchanged. Elsewhere 0x11223344 written at 0x2E puts 0x44 in 0x2E, 0x33 in 0x2F, 0x22
    // in 0x30 and 0x11 in 0x31.
    const std::uint16_t refusal = state_->PortRefusal(port, 4);
    if (!refusal && port == 0xCF8 && !state_->noHardware) state_->pci.WriteAddress(value);
    if (!refusal && port != 0xCF8)
        for (int i = 0; i < 4; ++i)
            state_->WriteByte(std::uint16_t(port + i), std::uint8_t(value >> (8 * i)));
    Record(*state_, trace_, tracing_, OutD(port, value), refusal);
}

std::uint32_t Machine::PciCfgRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                  std::uint8_t reg) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Here `reg` is a dword number while refusals count bytes: register 0x10 is offset 0x40, and
    // 0xFF is offset 0x3FC, in the extended space. PciConfigDword takes a byte offset instead.
    const std::uint16_t refusal = state_->PciRefusalOf(bus, device, function, reg * 4u);
    const std::uint32_t value = refusal || state_->noHardware
                                    ? kAllOnes<std::uint32_t>
                                    : state_->pci.ReadDword(bus, device, function, reg);
    Record(*state_, trace_, tracing_, PciRead(bus, device, function, reg, value), refusal);
    return value;
}

// Takes no lock, so a trace listener, which runs under the mutex, can call it.
std::string Machine::Line(const Access& a) const {
    return trace_line::WithRefusal(Describe(a), RefusalReason(a));
}

// Reasons are numbered from 1, with 0 for not refused. A number beyond this machine's list gives
// the empty string, a static, so the returned reference stays valid.
const std::string& Machine::RefusalReason(const Access& a) const {
    static const std::string none;
    if (a.refusal == 0 || a.refusal > state_->refusalReasons.size()) return none;
    return state_->refusalReasons[a.refusal - 1u];
}

// Reports and resets the count of refusals since the last call, with the reason of the first one.
// The text is cut to `size` - 1 characters and terminated; with a null `reason` or zero `size` the
// count is still taken.
unsigned Machine::TakeRefusals(char* reason, unsigned size) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const unsigned count = state_->refusedUntaken;
    if (reason && size > 0) {
        // The two branches make a temporary string, whose life this reference extends. With no
        // refusals it is empty, so the caller's buffer never keeps an older reason.
        const std::string& first =
            count ? state_->refusalReasons[state_->firstUntaken - 1u] : std::string();
        std::snprintf(reason, size, "%s", first.c_str());
    }
    state_->refusedUntaken = 0;
    return count;
}

// Refers to the live vector, which later accesses extend and ClearTrace empties; copy it to keep a
// snapshot.
const std::vector<Access>& Machine::Trace() const { return trace_; }
void Machine::ClearTrace() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    trace_.clear();
}
// Governs only the in-memory trace: the listener and the refusal count go on as before.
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
const SavedRun* Machine::Saved() const {
    return state_->saved ? &*state_->saved : nullptr;
}

// This and the lookups below inspect the model directly rather than over the bus, so they record
// no access and meet no refusal. An empty result means that no such chip, host or function exists,
// or that it has no such register.
std::optional<std::uint8_t> Machine::SuperIoRegister(std::uint16_t indexPort, int ldn,
                                                     std::uint8_t reg) const {
    const SuperIoChip* chip = state_->Chip(indexPort);
    if (!chip) return std::nullopt;
    return chip->Register(ldn, reg);
}

// Looks at every chip instead of using Chip(), which stops at the first: chips may share an index
// port, and one awake is enough.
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
    // The limit keeps the last byte, `reg` + 3, within the 256-byte header.
    if (!config || reg > 0xFC) return std::nullopt;
    // `reg` is a byte offset; an unaligned offset gives the four bytes from there on.
    std::uint32_t value = 0;
    // Builds the value from the highest byte down, crossing into the next dword when needed. With
    // dword 1 = 0x02900007 and dword 2 = 0x06010003, offset 6 takes bytes 9, 8, 7, 6 and gives
    // 0x00030290.
    for (int i = 3; i >= 0; --i) {
        const unsigned at = reg + unsigned(i);
        value = value << 8 | (config->Dword(at / 4) >> (8 * (at % 4)) & 0xFF);
    }
    return value;
}

MachineState& Machine::State() { return *state_; }
const MachineState& Machine::State() const { return *state_; }

// ---- The machine behind the exported entry points ----

namespace {
// Holds no ownership: whoever installs a machine keeps it alive until another, or null, is
// installed and calls in progress have ended.
std::atomic<Machine*> installed{nullptr};

Machine& EmptyMachine() {
    // Built on first use, so an entry point works even before anything is installed. With no
    // devices, its ports read as all ones.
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
    // Looked up anew on each call, so a newly installed machine serves the next one.
    static Device& Instance() { return sim::EntryPointMachine(); }
};
}  // namespace
#include "backends/exports.h"
