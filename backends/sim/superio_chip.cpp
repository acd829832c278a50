// Super I/O chips at a configuration port pair: entry key, configuration mode, global
// registers, logical-device banks and the chip's own exit forms.
#include <algorithm>

#include "backends/sim/model.h"

namespace sim {

namespace {

struct ChipPreset {
    const char* name;
    SuperIoChip::Key key;
    SuperIoChip::Exits exits;
    std::uint8_t id20, id21, id22;
    std::uint8_t lastLdn;  // logical devices 0 .. lastLdn exist
};

// Identification bytes as the chips answer them. The ITE model byte is register 0x21; the
// IT8703F is told apart by 0xFF in register 0x22, where the later models keep a version.
// A function-local table: the library builds a machine from a load-time constructor, before
// the dynamic initialisers of other files are certain to have run.
const ChipPreset* FindPreset(const std::string& name) {
    static const ChipPreset kPresets[] = {
        {"IT8703F", {0x87, 0x87}, {true, false}, 0x87, 0x01, 0xFF, 0x0A},
        {"IT8705F", {0x87, 0x01, 0x55, 0x55}, {true, false}, 0x87, 0x05, 0x02, 0x0A},
        {"IT8707F", {0x87, 0x87}, {true, false}, 0x87, 0x07, 0x01, 0x0A},
        {"IT8708F", {0x87, 0x87}, {true, false}, 0x87, 0x08, 0x01, 0x0A},
        {"ITE", {0x87, 0x87}, {true, false}, 0x87, 0x12, 0x01, 0x0A},  // a model we do not know
        // The card reader ships in two identifications: 0x51 with bit 7 of 0x21 set, and 0x71
        // with 0x21 = 0x11 (or 0x12).
        {"W83L518D-51", {0x83, 0x83}, {false, true}, 0x51, 0x80, 0x00, 0x03},
        {"W83L518D-71", {0x83, 0x83}, {false, true}, 0x71, 0x11, 0x00, 0x03},
        {"W83627GF", {0x87, 0x87}, {false, true}, 0x59, 0x41, 0x00, 0x0B},  // LDN 0x0B: smart card
    };
    for (const ChipPreset& p : kPresets)
        if (name == p.name) return &p;
    return nullptr;
}

}  // namespace

SuperIoChip::SuperIoChip(std::uint16_t indexPort, std::vector<Key> keys, Exits exits)
    : indexPort_(indexPort), keys_(std::move(keys)), exits_(exits) {
    for (const Key& key : keys_) longestKey_ = std::max(longestKey_, key.size());
}

bool SuperIoChip::Claims(std::uint16_t port) const {
    return port == indexPort_ || port == indexPort_ + 1;
}

std::uint8_t SuperIoChip::Read(std::uint16_t port) {
    if (!configMode_) return 0xFF;  // the chip drives nothing until it has seen its key
    return port == indexPort_ ? index_ : ReadData();
}

void SuperIoChip::Write(std::uint16_t port, std::uint8_t value) {
    if (port == indexPort_)
        WriteIndex(value);
    else if (configMode_)
        WriteData(value);  // outside configuration mode data writes are ignored
}

// While waiting, the chip compares the last bytes written to its index port with its keys,
// so a wrong byte restarts the match and may itself begin a key again.
void SuperIoChip::WriteIndex(std::uint8_t value) {
    if (!configMode_) {
        recent_.push_back(value);
        if (recent_.size() > longestKey_) recent_.erase(recent_.begin());
        for (const Key& key : keys_) {
            if (key.empty() || key.size() > recent_.size() ||
                !std::equal(key.begin(), key.end(), recent_.end() - std::ptrdiff_t(key.size())))
                continue;
            configMode_ = true;
            recent_.clear();
            break;
        }
        return;
    }
    if (exits_.winbond && value == kWinbondExit) {
        configMode_ = false;
        return;
    }
    index_ = value;
}

void SuperIoChip::WriteData(std::uint8_t value) {
    if (index_ == kConfigControl) {
        // Bit 1 returns an ITE chip to waiting for its key; the other bits (reset) do
        // nothing that the model keeps.
        if (exits_.ite && (value & kIteExitBit)) configMode_ = false;
        return;
    }
    if (index_ == kLdnSelect) {
        selectedLdn_ = value;
        return;
    }
    if (index_ < 0x30) {
        if (index_ >= 0x20 && index_ <= 0x22) return;  // identification is read-only
        globals_[index_] = value;
        return;
    }
    auto bank = ldns_.find(selectedLdn_);
    if (bank != ldns_.end()) bank->second[index_] = value;
}

std::uint8_t SuperIoChip::ReadData() const {
    if (index_ == kLdnSelect) return selectedLdn_;
    if (index_ < 0x30) return globals_[index_];
    auto bank = ldns_.find(selectedLdn_);
    return bank == ldns_.end() ? 0xFF : bank->second[index_];  // no such logical device
}

std::optional<std::uint8_t> SuperIoChip::Register(int ldn, std::uint8_t reg) const {
    if (reg == kLdnSelect) return selectedLdn_;
    if (reg < 0x30) return globals_[reg];
    if (ldn < 0) return std::nullopt;
    auto bank = ldns_.find(std::uint8_t(ldn));
    if (bank == ldns_.end()) return std::nullopt;
    return bank->second[reg];
}

void SuperIoChip::SetGlobal(std::uint8_t reg, std::uint8_t value) {
    if (reg == kLdnSelect)
        selectedLdn_ = value;
    else
        globals_[reg] = value;
}

void SuperIoChip::AddLdn(std::uint8_t ldn) {
    ldns_.emplace(ldn, std::array<std::uint8_t, 0x100>{});
}

void SuperIoChip::SetLdnRegister(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value) {
    AddLdn(ldn);
    ldns_[ldn][reg] = value;
}

namespace {

SuperIoChip::Key ParseKey(const Json& k, const std::string& where) {
    board::RequireArray(k, where);
    if (k.empty()) board::Fail(where, "an entry key has at least one byte");
    SuperIoChip::Key key;
    for (std::size_t i = 0; i < k.size(); ++i)
        key.push_back(std::uint8_t(board::Number(k[i], where + "[" + std::to_string(i) + "]", 0xFF)));
    return key;
}

SuperIoChip::Exits ParseExits(const Json& e, const std::string& where) {
    board::RequireArray(e, where);
    if (e.empty())
        board::Fail(where,
                    "empty: a chip leaves configuration mode by at least one form (ite, winbond)");
    SuperIoChip::Exits exits;
    board::Flags(e, where, "exit form", {{"ite", &exits.ite}, {"winbond", &exits.winbond}});
    return exits;
}

// A chip given as seen has no model behind it: its keys, exits, registers and logical devices
// are what the board says, and nothing more.
constexpr char kSeenChip[] = "seen";

}  // namespace

// { "port": "0x2E", "chip": "IT8705F", "key": [...] or "keys": [[...], ...], "exit": [...],
//   "config_mode": false, "registers": { "0x21": "0x05" }, "ldn": { "0x02": { "0xF1": "0x0C" } } }
std::unique_ptr<SuperIoChip> ParseSuperIoChip(const Json& value, const std::string& where) {
    board::Members(value, where,
                   {"port", "chip", "key", "keys", "exit", "config_mode", "registers", "ldn"});
    if (!value.contains("port")) board::Fail(where + ".port", "missing");
    if (!value.contains("chip")) board::Fail(where + ".chip", "missing");

    const std::uint32_t port = board::Number(value["port"], where + ".port", 0xFFFF);
    if (port != 0x2E && port != 0x4E)
        board::Fail(where + ".port", "a configuration port pair starts at 0x2E or 0x4E");
    const std::string chipName = board::String(value["chip"], where + ".chip");
    const bool seen = chipName == kSeenChip;
    const ChipPreset* preset = seen ? nullptr : FindPreset(chipName);
    if (!seen && !preset) board::Fail(where + ".chip", "unknown chip " + board::Quoted(chipName));

    if (value.contains("key") && value.contains("keys"))
        board::Fail(where + ".keys", "a chip gives its key or its keys, not both");
    std::vector<SuperIoChip::Key> keys;
    if (preset) keys.push_back(preset->key);
    if (value.contains("key")) keys = {ParseKey(value["key"], where + ".key")};
    if (value.contains("keys")) {
        const Json& list = value["keys"];
        board::RequireArray(list, where + ".keys");
        keys.clear();
        for (std::size_t i = 0; i < list.size(); ++i)
            keys.push_back(ParseKey(list[i], where + ".keys[" + std::to_string(i) + "]"));
    }
    if (seen && !value.contains("key") && !value.contains("keys"))
        board::Fail(where + ".keys", "missing: a chip given as seen gives the keys it woke on");

    SuperIoChip::Exits exits = preset ? preset->exits : SuperIoChip::Exits{};
    if (value.contains("exit")) exits = ParseExits(value["exit"], where + ".exit");
    else if (seen) board::Fail(where + ".exit", "missing: a chip given as seen gives its exits");

    auto chip = std::make_unique<SuperIoChip>(std::uint16_t(port), keys, exits);
    if (preset) {
        chip->SetGlobal(0x20, preset->id20);
        chip->SetGlobal(0x21, preset->id21);
        chip->SetGlobal(0x22, preset->id22);
        for (unsigned ldn = 0; ldn <= preset->lastLdn; ++ldn) chip->AddLdn(std::uint8_t(ldn));
    }
    if (value.contains("config_mode"))
        chip->SetConfigMode(board::Bool(value["config_mode"], where + ".config_mode"));

    if (value.contains("registers"))
        for (const auto& [reg, v] :
             board::RegisterMap(value["registers"], where + ".registers", 0x00, 0x2F))
            chip->SetGlobal(reg, v);

    if (value.contains("ldn")) {
        const Json& banks = value["ldn"];
        const std::string at = where + ".ldn";
        if (!banks.is_object()) board::Fail(at, "expected an object of logical devices");
        for (const board::NumberedMember& bank :
             board::NumberedMembers(banks, at, 0xFF, "logical device")) {
            const auto ldn = std::uint8_t(bank.number);
            chip->AddLdn(ldn);
            for (const auto& [reg, v] :
                 board::RegisterMap(*bank.value, board::Member(at, bank.key), 0x30, 0xFF))
                chip->SetLdnRegister(ldn, reg, v);
        }
    }
    return chip;
}

}  // namespace sim
