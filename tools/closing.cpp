// The closing question of a run, from the traces of its own conversations at 0x2E/0x2F.
#include "tools/closing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tool {

namespace {

constexpr std::uint16_t kIndexPort = 0x2E;
constexpr std::uint16_t kDataPort = 0x2F;
constexpr std::uint8_t kKeyByte = 0x87;  // the key shared by the chips keyed alike: twice
// The other keys written at 0x2E, told by a byte of their own: the ITE MB PnP key 0x87 0x01
// 0x55 0x55 by its 0x01 after 0x87, the card reader's 0x83 0x83 by its 0x83.
constexpr std::uint8_t kMbPnpSecondByte = 0x01;
constexpr std::uint8_t kCardReaderKeyByte = 0x83;
constexpr std::uint8_t kRegChipId1 = 0x20;
constexpr std::uint8_t kIteVendorId = 0x87;  // register 0x20 of every ITE chip
constexpr std::uint8_t kRegConfigControl = 0x02;
constexpr std::uint8_t kIteExitBit = 0x02;   // written into register 0x02
constexpr std::uint8_t kWinbondExit = 0xAA;  // written to the index port
// What the data port reads where no chip drives it: floating high, or pulled low.
constexpr std::uint8_t kNobody[] = {0xFF, 0x00};

// The questions that end with each family's exit after the key 0x87 0x87: the ITE one reads
// register 0x20 and, an ITE chip answering, leaves with 0x02 into register 0x02; the W83627GF
// one leaves with 0xAA whatever answered.
constexpr char kIteCloser[] = "ITE_IT8707F";
constexpr char kWinbondCloser[] = "WINBOND_W83627GF";
// Its key wakes no chip keyed 0x87 0x87, and it leaves with 0xAA at 0x2E when a chip there
// answers register 0x20 (else it tries 0x4E, as the survey's first questions did).
constexpr char kCardReaderCloser[] = "WINBOND_W83L518D";

struct PortAccess {
    bool out;
    std::uint16_t port;
    std::uint8_t value;
};

// A byte access to the Super I/O pair at 0x2E, as the trace line says it (a refused one never
// reached the chip, and `refused` says so).
std::optional<PortAccess> SuperIoAccess(const std::string& line, bool& refused) {
    refused = line.find("refused") != std::string::npos;
    char op[8] = "";
    unsigned port = 0, value = 0;
    if (std::sscanf(line.c_str(), "%7s 0x%x 0x%x", op, &port, &value) != 3) return std::nullopt;
    const bool out = std::strcmp(op, "out") == 0;
    if ((!out && std::strcmp(op, "in") != 0) || (port != kIndexPort && port != kDataPort))
        return std::nullopt;
    return PortAccess{out, std::uint16_t(port), std::uint8_t(value)};
}

// What the conversations at 0x2E show of the chip that answers the key 0x87 0x87.
struct KeyedChip {
    bool traced = false;            // some access to the pair is in the traces
    std::optional<std::uint8_t> id; // register 0x20, as it first read after that key
    bool exitSinceKey = true;       // that chip's exit came after the last such key
};

KeyedChip Follow(const std::vector<Answer>& asked) {
    KeyedChip chip;
    int lastIndexWrite = -1;  // the register number or key byte last written to 0x2E; -1: none
    bool keyedAlike = false;  // the last key written is 0x87 0x87
    bool iteExit = false, winbondExit = false;
    for (const Answer& answer : asked) {
        for (const std::string& line : answer.trace) {
            bool refused = false;
            const auto access = SuperIoAccess(line, refused);
            if (!access) continue;
            chip.traced = true;
            if (refused) continue;
            if (access->out && access->port == kIndexPort) {
                const std::uint8_t byte = access->value;
                if (byte == kKeyByte && lastIndexWrite == kKeyByte) {
                    keyedAlike = true;
                    iteExit = winbondExit = false;
                    lastIndexWrite = -1;  // a third 0x87 begins the key again
                    continue;
                }
                if ((byte == kMbPnpSecondByte && lastIndexWrite == kKeyByte) ||
                    byte == kCardReaderKeyByte)
                    keyedAlike = false;
                winbondExit = winbondExit || byte == kWinbondExit;
                lastIndexWrite = byte;
                continue;
            }
            if (access->out && lastIndexWrite == kRegConfigControl &&  // the data port
                (access->value & kIteExitBit))
                iteExit = true;
            if (!access->out && access->port == kDataPort && keyedAlike && !chip.id &&
                lastIndexWrite == kRegChipId1)
                chip.id = access->value;
        }
    }
    if (chip.id) chip.exitSinceKey = *chip.id == kIteVendorId ? iteExit : winbondExit;
    return chip;
}

std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

std::vector<Closing> ClosingQuestions(const std::vector<Answer>& asked) {
    if (asked.empty()) return {};  // interrupted before the first question: nothing was woken
    const KeyedChip chip = Follow(asked);
    if (!chip.traced)
        return {
            {kIteCloser,
             "the library keeps no trace, so what answered the key 0x87 0x87 at 0x2E is not "
             "known: this question leaves an ITE chip with its exit",
             {}},
            {kCardReaderCloser,
             "and this one, whose key wakes no chip keyed 0x87 0x87, leaves any other with 0xAA",
             {}},
        };
    // With every access refused no chip heard a key, and none has an ID to show.
    if (!chip.id || chip.exitSinceKey) return {};
    for (std::uint8_t nobody : kNobody)
        if (*chip.id == nobody) return {};
    const std::string found = "the chip at 0x2E that answered the key 0x87 0x87 with ID " +
                              Hex(*chip.id) + " was left in configuration mode: ";
    if (*chip.id == kIteVendorId)
        return {{kIteCloser,
                 found + "this question leaves it with the ITE exit, bit 1 of register 0x02",
                 {}}};
    return {{kWinbondCloser, found + "this question leaves it with 0xAA", {}}};
}

}  // namespace tool
