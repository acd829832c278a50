// SMBus host controllers of the two register layouts, with byte-data transactions to devices
// that each hold 256 register bytes, and scriptable completion and faults.
#include "backends/sim/model.h"

namespace sim {

// ---- The transaction, common to both layouts ----

SmbusHost::SmbusHost(std::uint16_t base, Behaviour behaviour)
    : base_(base), behaviour_(behaviour) {}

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

// A new start replaces a transaction still in progress.
void SmbusHost::Start(std::uint8_t address, std::uint8_t command, std::uint8_t data) {
    pending_ = true;
    reads_ = 0;
    address_ = address;
    command_ = command;
    data_ = data;
}

bool SmbusHost::PollCompletes(bool& acked, std::uint8_t& readByte) {
    if (!pending_ || behaviour_.outcome == SmbusHost::Outcome::Never) return false;
    if (++reads_ < behaviour_.completesOnRead) return false;
    pending_ = false;
    acked = Execute(readByte);
    return true;
}

// The bus cycle itself: the device named by address bits 7-1 takes part, or nobody
// acknowledges. Bit 0 of the address chooses read or write.
bool SmbusHost::Execute(std::uint8_t& readByte) {
    if (behaviour_.outcome == SmbusHost::Outcome::DeviceError) return false;
    auto it = devices_.find(std::uint8_t(address_ & 0xFE));
    if (it == devices_.end()) return false;
    if (address_ & 0x01)
        readByte = it->second[command_];
    else
        it->second[command_] = data_;
    return true;
}

namespace {

// Layout A: host status, host control, command, address, data 0 at base + 0, 2, 3, 4, 5.
class SmbusHostA : public SmbusHost {
public:
    using SmbusHost::SmbusHost;

    std::uint8_t Read(std::uint16_t port) override {
        const unsigned reg = port - base_;
        if (reg == kStatus) {
            bool acked = false;
            if (PollCompletes(acked, regs_[kData0]))
                status_ = behaviour_.completionStatus ? *behaviour_.completionStatus
                                                      : std::uint8_t(acked ? 0x02 : 0x04);
            const bool busy = Pending() || behaviour_.busyStuck;
            return std::uint8_t(status_ | (busy ? 0x01 : 0x00));
        }
        return regs_[reg];
    }

    void Write(std::uint16_t port, std::uint8_t value) override {
        const unsigned reg = port - base_;
        if (reg == kStatus) {
            // Bits 1-4 clear where 1s are written; bit 0 (busy) follows the host.
            status_ = std::uint8_t(status_ & ~(value & 0x1E));
            return;
        }
        if (reg != kControl) {
            regs_[reg] = value;
            return;
        }
        regs_[kControl] = value & 0x1C;  // start and kill are actions, not stored
        if (value & 0x02) {              // kill: abort, the host reports failed
            Abort();
            status_ |= 0x10;
        }
        if (value & 0x40) {
            if ((value & 0x1C) == 0x08)  // byte-data protocol
                Start(regs_[kAddress], regs_[kCommand], regs_[kData0]);
            else
                status_ |= 0x10;  // a protocol that this model does not run: failed
        }
    }

private:
    enum : unsigned { kStatus = 0, kControl = 2, kCommand = 3, kAddress = 4, kData0 = 5 };
    std::uint8_t status_ = 0;
    std::array<std::uint8_t, 16> regs_{};
};

// Layout B: status at base + 0, busy at + 2, host control at + 3, address + 4, command + 5,
// data + 8.
class SmbusHostB : public SmbusHost {
public:
    using SmbusHost::SmbusHost;

    std::uint8_t Read(std::uint16_t port) override {
        const unsigned reg = port - base_;
        if (reg == kStatus) {
            bool acked = false;
            if (PollCompletes(acked, regs_[kData]))
                status_ = behaviour_.completionStatus ? *behaviour_.completionStatus
                                                      : std::uint8_t(acked ? 0x08 : 0x04);
            return status_;
        }
        if (reg == kBusy) return (Pending() || behaviour_.busyStuck) ? 0x01 : 0x00;
        return regs_[reg];
    }

    void Write(std::uint16_t port, std::uint8_t value) override {
        const unsigned reg = port - base_;
        if (reg == kStatus) {
            status_ = std::uint8_t(status_ & ~(value & 0x1E));  // bits 1-4 clear on 1s
            return;
        }
        if (reg == kBusy) return;  // read-only
        if (reg != kControl) {
            regs_[reg] = value;
            return;
        }
        regs_[kControl] = value & 0x0F;
        if (value & 0x20) Abort();  // kill: the host is idle at once, status is kept
        if (value & 0x10) {
            if ((value & 0x0F) == 0x02)  // byte-data protocol
                Start(regs_[kAddress], regs_[kCommand], regs_[kData]);
            else
                status_ |= 0x02;  // a protocol that this model does not run: failed
        }
    }

private:
    enum : unsigned { kStatus = 0, kBusy = 2, kControl = 3, kAddress = 4, kCommand = 5, kData = 8 };
    std::uint8_t status_ = 0;
    std::array<std::uint8_t, 16> regs_{};
};

}  // namespace

// { "layout": "A", "base": "0xE800", "present": true, "completes_on_read": 2,
//   "outcome": "normal", "completion_status": "0x06", "busy_stuck": false,
//   "devices": { "0x5E": { "0x58": "0x71" } } }
std::unique_ptr<SmbusHost> ParseSmbusHost(const Json& value, const std::string& where) {
    board::Members(value, where,
                   {"layout", "base", "present", "completes_on_read", "outcome",
                    "completion_status", "busy_stuck", "devices"});
    if (!value.contains("layout")) board::Fail(where + ".layout", "missing");
    const std::string layout = board::String(value["layout"], where + ".layout");
    if (layout != "A" && layout != "B")
        board::Fail(where + ".layout", "unknown layout " + board::Quoted(layout) + " (A, B)");
    const bool a = layout == "A";

    std::uint16_t base = a ? 0xE800 : 0xE600;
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
    // A host that is not present answers nothing: the board loader leaves it out.
    if (value.contains("present") && !board::Bool(value["present"], where + ".present"))
        return nullptr;
    return host;
}

}  // namespace sim
