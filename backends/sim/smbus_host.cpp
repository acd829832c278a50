// SMBus host controllers of the two register layouts, with byte-data transactions to devices
// that each hold 256 register bytes, and scriptable completion and faults.
#include "backends/sim/model.h"

namespace sim {

// ---- The transaction, common to both layouts ----

SmbusHost::SmbusHost(const SmbusLayout& layout, std::uint16_t base, Behaviour behaviour)
    : layout_(layout), base_(base), behaviour_(behaviour) {}

// Both layouts decode 16 ports from their base.
bool SmbusHost::Claims(std::uint16_t port) const { return port >= base_ && port < base_ + 16; }

void SmbusHost::AddDevice(std::uint8_t address, const std::map<std::uint8_t, std::uint8_t>& regs) {
    Registers& r = devices_[address];
    for (const auto& [reg, v] : regs) r[reg] = v;
}

std::optional<std::uint8_t> SmbusHost::DeviceRegister(std::uint8_t address,
                                                      std::uint8_t reg) const {
    auto it = devices_.find(std::uint8_t(address & 0xFE));
    if (it == devices_.end()) return std::nullopt;
    return it->second[reg];
}

// A new start replaces a transaction still in progress. A transaction given as seen runs its
// bus cycle at once, when its last status shows success, and its reads come from the board.
void SmbusHost::Start(std::uint8_t address, std::uint8_t command, std::uint8_t data,
                      std::uint8_t& readByte) {
    address_ = address;
    command_ = command;
    data_ = data;
    reads_ = 0;
    const std::size_t n = started_++;
    polling_ = true;
    statusAt_ = idleAt_ = Cursor{};
    if (n >= seen_.size()) {
        pending_ = true;
        return;
    }
    pending_ = false;
    const std::uint8_t last = seen_[n].status.back().value;
    if (!(last & layout_.deviceError) && (last & layout_.success)) Cycle(readByte);
}

bool SmbusHost::PollCompletes(bool& acked, std::uint8_t& readByte) {
    if (!pending_ || behaviour_.outcome == SmbusHost::Outcome::Never) return false;
    if (++reads_ < behaviour_.completesOnRead) return false;
    pending_ = false;
    acked = Execute(readByte);
    return true;
}

bool SmbusHost::Execute(std::uint8_t& readByte) {
    return behaviour_.outcome != SmbusHost::Outcome::DeviceError && Cycle(readByte);
}

// The bus cycle itself: the device named by address bits 7-1 takes part, or nobody
// acknowledges. Bit 0 of the address chooses read or write.
bool SmbusHost::Cycle(std::uint8_t& readByte) {
    auto it = devices_.find(std::uint8_t(address_ & 0xFE));
    if (it == devices_.end()) return false;
    if (address_ & 0x01)
        readByte = it->second[command_];
    else
        it->second[command_] = data_;
    return true;
}

// A read past the end of a run list shows its last value again.
std::optional<std::uint8_t> SmbusHost::Next(const std::vector<Run>& runs, Cursor& at) {
    if (runs.empty()) return std::nullopt;
    if (at.run == runs.size()) return runs.back().value;
    const std::uint8_t value = runs[at.run].value;
    if (++at.used == runs[at.run].count) at = {at.run + 1, 0};
    return value;
}

std::optional<std::uint8_t> SmbusHost::SeenStatus() {
    if (!polling_ || started_ > seen_.size()) return std::nullopt;
    return Next(seen_[started_ - 1].status, statusAt_);
}

std::optional<std::uint8_t> SmbusHost::SeenIdle() {
    if (started_ >= seen_.size()) return std::nullopt;
    return Next(seen_[started_].idle, idleAt_);
}

namespace {

// Layout A: host status, host control, command, address, data 0 at base + 0, 2, 3, 4, 5; the
// busy bit is bit 0 of the status.
class SmbusHostA : public SmbusHost {
public:
    SmbusHostA(std::uint16_t base, Behaviour behaviour)
        : SmbusHost(kSmbusLayoutA, base, behaviour) {}

    std::uint8_t Read(std::uint16_t port) override {
        const unsigned reg = port - base_;
        if (reg == L.status) {
            if (const auto seen = SeenStatus()) return *seen;
            if (const auto seen = SeenIdle()) return *seen;
            bool acked = false;
            if (PollCompletes(acked, regs_[L.data]))
                status_ = behaviour_.completionStatus
                              ? *behaviour_.completionStatus
                              : std::uint8_t(acked ? L.success : L.deviceError);
            const bool busy = Pending() || behaviour_.busyStuck;
            return std::uint8_t(status_ | (busy ? 0x01 : 0x00));
        }
        return regs_[reg];
    }

    void Write(std::uint16_t port, std::uint8_t value) override {
        const unsigned reg = port - base_;
        if (reg == L.status) {
            // Bits 1-4 clear where 1s are written; bit 0 (busy) follows the host.
            status_ = std::uint8_t(status_ & ~(value & kSmbusStatusClearable));
            StatusWritten();
            return;
        }
        if (reg != L.control) {
            regs_[reg] = value;
            return;
        }
        regs_[L.control] = value & L.protocolMask;  // start and kill are actions, not stored
        if (value & L.kill) {                       // abort, the host reports failed
            Abort();
            status_ |= L.failed;
        }
        if (value & L.start) {
            if ((value & L.protocolMask) == L.byteData)
                Start(regs_[L.address], regs_[L.command], regs_[L.data], regs_[L.data]);
            else
                status_ |= L.failed;  // a protocol that this model does not run
        }
    }

private:
    static constexpr const SmbusLayout& L = kSmbusLayoutA;
    std::uint8_t status_ = 0;
    std::array<std::uint8_t, 16> regs_{};
};

// Layout B: status at base + 0, busy at + 2, host control at + 3, address + 4, command + 5,
// data + 8.
class SmbusHostB : public SmbusHost {
public:
    SmbusHostB(std::uint16_t base, Behaviour behaviour)
        : SmbusHost(kSmbusLayoutB, base, behaviour) {}

    std::uint8_t Read(std::uint16_t port) override {
        const unsigned reg = port - base_;
        if (reg == L.status) {
            if (const auto seen = SeenStatus()) return *seen;
            bool acked = false;
            if (PollCompletes(acked, regs_[L.data]))
                status_ = behaviour_.completionStatus
                              ? *behaviour_.completionStatus
                              : std::uint8_t(acked ? L.success : L.deviceError);
            return status_;
        }
        if (reg == L.busy) {
            if (const auto seen = SeenIdle()) return *seen;
            return (Pending() || behaviour_.busyStuck) ? 0x01 : 0x00;
        }
        return regs_[reg];
    }

    void Write(std::uint16_t port, std::uint8_t value) override {
        const unsigned reg = port - base_;
        if (reg == L.status) {
            status_ = std::uint8_t(status_ & ~(value & kSmbusStatusClearable));
            return;
        }
        if (reg == L.busy) return;  // read-only
        if (reg != L.control) {
            regs_[reg] = value;
            return;
        }
        regs_[L.control] = value & L.protocolMask;
        if (value & L.kill) Abort();  // the host is idle at once, status is kept
        if (value & L.start) {
            if ((value & L.protocolMask) == L.byteData)
                Start(regs_[L.address], regs_[L.command], regs_[L.data], regs_[L.data]);
            else
                status_ |= L.failed;  // a protocol that this model does not run
        }
    }

private:
    static constexpr const SmbusLayout& L = kSmbusLayoutB;
    std::uint8_t status_ = 0;
    std::array<std::uint8_t, 16> regs_{};
};

}  // namespace

namespace {

// [ "0x01", ["0x41", 87], "0x42" ]: a value read once, or a value and how many reads in a row.
std::vector<SmbusHost::Run> ParseRuns(const Json& value, const std::string& where) {
    board::RequireArray(value, where);
    std::vector<SmbusHost::Run> runs;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const Json& run = value[i];
        if (!run.is_array()) {
            runs.push_back({std::uint8_t(board::Number(run, at, 0xFF)), 1});
            continue;
        }
        if (run.size() != 2) board::Fail(at, "a run is [value, reads], such as [\"0x01\", 3]");
        const auto count = board::Number(run[1], at + "[1]", 0xFFFFFFFFu);
        if (count == 0) board::Fail(at + "[1]", "a run holds at least one read");
        runs.push_back({std::uint8_t(board::Number(run[0], at + "[0]", 0xFF)), count});
    }
    return runs;
}

// [ { "idle": [...], "status": [...] }, ... ]
std::vector<SmbusHost::SeenTransaction> ParseTransactions(const Json& value,
                                                         const std::string& where) {
    board::RequireArray(value, where);
    std::vector<SmbusHost::SeenTransaction> seen;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        board::Members(value[i], at, {"idle", "status"});
        SmbusHost::SeenTransaction t;
        if (value[i].contains("idle")) t.idle = ParseRuns(value[i]["idle"], at + ".idle");
        if (!value[i].contains("status")) board::Fail(at + ".status", "missing");
        t.status = ParseRuns(value[i]["status"], at + ".status");
        if (t.status.empty())
            board::Fail(at + ".status", "empty: a started transaction shows some status");
        seen.push_back(std::move(t));
    }
    return seen;
}

}  // namespace

// { "layout": "A", "base": "0xE800", "present": true, "completes_on_read": 2,
//   "outcome": "normal", "completion_status": "0x06", "busy_stuck": false,
//   "devices": { "0x5E": { "0x58": "0x71" } }, "transactions": [ ... ] }
std::unique_ptr<SmbusHost> ParseSmbusHost(const Json& value, const std::string& where) {
    board::Members(value, where,
                   {"layout", "base", "present", "completes_on_read", "outcome",
                    "completion_status", "busy_stuck", "devices", "transactions"});
    if (!value.contains("layout")) board::Fail(where + ".layout", "missing");
    const std::string layout = board::String(value["layout"], where + ".layout");
    const SmbusLayout* found = nullptr;
    for (const SmbusLayout* l : kSmbusLayouts)
        if (layout == l->name) found = l;
    if (!found)
        board::Fail(where + ".layout", "unknown layout " + board::Quoted(layout) + " (A, B)");
    const bool a = found == &kSmbusLayoutA;

    std::uint16_t base = found->defaultBase;
    if (value.contains("base"))
        base = std::uint16_t(board::Number(value["base"], where + ".base", 0xFFF0));

    SmbusHost::Behaviour b;
    if (value.contains("completes_on_read")) {
        b.completesOnRead = board::Number(value["completes_on_read"],
                                          where + ".completes_on_read", 0xFFFFFFFFu);
        if (b.completesOnRead == 0)
            board::Fail(where + ".completes_on_read", "the first status read is read 1");
    }
    if (value.contains("outcome")) {
        const std::string o = board::String(value["outcome"], where + ".outcome");
        if (o == "normal")
            b.outcome = SmbusHost::Outcome::Normal;
        else if (o == "device_error")
            b.outcome = SmbusHost::Outcome::DeviceError;
        else if (o == "never")
            b.outcome = SmbusHost::Outcome::Never;
        else
            board::Fail(where + ".outcome",
                        "unknown outcome " + board::Quoted(o) + " (normal, device_error, never)");
    }
    if (value.contains("completion_status"))
        b.completionStatus = std::uint8_t(
            board::Number(value["completion_status"], where + ".completion_status", 0xFF));
    if (value.contains("busy_stuck"))
        b.busyStuck = board::Bool(value["busy_stuck"], where + ".busy_stuck");

    std::unique_ptr<SmbusHost> host;
    if (a)
        host = std::make_unique<SmbusHostA>(base, b);
    else
        host = std::make_unique<SmbusHostB>(base, b);

    if (value.contains("devices")) {
        const Json& devices = value["devices"];
        const std::string at = where + ".devices";
        if (!devices.is_object()) board::Fail(at, "expected an object of devices by address");
        for (const board::NumberedMember& device :
             board::NumberedMembers(devices, at, 0xFF, "device address")) {
            const std::string deviceAt = board::Member(at, device.key);
            if (device.number & 0x01)
                board::Fail(deviceAt,
                            "an 8-bit device address has bit 0 clear (the 7-bit address << 1)");
            host->AddDevice(std::uint8_t(device.number),
                            board::RegisterMap(*device.value, deviceAt, 0x00, 0xFF));
        }
    }
    if (value.contains("transactions"))
        host->SetSeen(ParseTransactions(value["transactions"], where + ".transactions"));
    // A host that is not present answers nothing: the board loader leaves it out.
    if (value.contains("present") && !board::Bool(value["present"], where + ".present"))
        return nullptr;
    return host;
}

}  // namespace sim
