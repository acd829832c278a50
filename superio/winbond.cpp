// Winbond W83L518D card reader (its Memory Stick and SD functions) and the W83627GF with its
// smart-card reader.
#include <cstdint>

#include "base/query.h"
#include "base/questions.h"
#include "superio/configport.h"
#include "superio/superio.h"

namespace {

// ---- W83L518D ----

// Boards strap the card reader to either pair. Where nothing answers, the data port floats
// high (0xFF) or is pulled low (0x00); the last pair tried is kept whatever it reads.
constexpr ConfigPorts kCardReaderPairs[] = {kPrimaryPorts, kAlternativePorts};

struct CardFunction {
    const char* name;    // the query substring that asks for it
    std::uint8_t device;  // logical device whose register 0x30 carries its enable bit
    std::uint8_t enableBit;
};

// The reader shipped in two revisions with different register maps. Register 0x21 qualifies
// the revision: masked, it must equal one of the two accepted bytes.
struct CardReaderRevision {
    std::uint8_t chipId;  // register 0x20
    std::uint8_t revisionMask;
    std::uint8_t revisions[2];
    // The 0x51 part keeps both functions in one logical device and has it read whatever the
    // query names; the 0x71 part gives each function its own device and reads only for one.
    bool readsWithoutFunction;
    CardFunction functions[2];  // "MS" first: it decides when the query names both
};

constexpr CardReaderRevision kCardReaderRevisions[] = {
    {0x51, 0x80, {0x80, 0x80}, true, {{"MS", 0x01, 0x02}, {"SD", 0x01, 0x01}}},
    {0x71, 0xFF, {0x11, 0x12}, false, {{"MS", 0x01, 0x01}, {"SD", 0x03, 0x01}}},
};

struct CardReaderFound {
    ConfigPorts ports;  // the pair in use for the rest of the call
    std::uint8_t chipId;
};

CardReaderFound EnterCardReader() {
    CardReaderFound found{};
    for (ConfigPorts ports : kCardReaderPairs) {
        EnterConfig(ports, kKey8383);
        found = {ports, ReadConfig(ports, kRegChipId1)};
        if (found.chipId != 0xFF && found.chipId != 0x00) break;
    }
    return found;
}

const CardReaderRevision* FindRevision(std::uint8_t chipId) {
    for (const CardReaderRevision& revision : kCardReaderRevisions)
        if (revision.chipId == chipId) return &revision;
    return nullptr;
}

bool RevisionAccepted(const CardReaderRevision& revision, std::uint8_t chipId2) {
    const std::uint8_t masked = chipId2 & revision.revisionMask;
    return masked == revision.revisions[0] || masked == revision.revisions[1];
}

const CardFunction* NamedFunction(const CardReaderRevision& revision, const char* query) {
    for (const CardFunction& function : revision.functions)
        if (QueryHolds(query, function.name)) return &function;
    return nullptr;
}

int CardFunctionEnabled(ConfigPorts ports, const CardReaderRevision& revision,
                        const char* query) {
    const CardFunction* named = NamedFunction(revision, query);
    if (!named && !revision.readsWithoutFunction) return 0;
    SelectLogicalDevice(ports, named ? named->device : revision.functions[0].device);
    const std::uint8_t activation = ReadConfig(ports, kRegActivate);
    return named && (activation & named->enableBit) ? 1 : 0;
}

// ---- W83627GF ----

constexpr char kSmartCardFunction[] = "SCR";  // the query substring that asks for it
constexpr std::uint8_t kW83627gfChipId = 0x59;
constexpr std::uint8_t kSmartCardDevice = 0x0B;
constexpr std::uint8_t kActiveBit = 0x01;

}  // namespace

int DetectW83L518D(const char* query) {
    const CardReaderFound found = EnterCardReader();
    const CardReaderRevision* revision = FindRevision(found.chipId);
    int answer = 0;
    if (revision && RevisionAccepted(*revision, ReadConfig(found.ports, kRegChipId2)))
        answer = CardFunctionEnabled(found.ports, *revision, query);
    ExitConfigWinbond(found.ports);
    return answer;
}

int DetectW83627GF(const char* query) {
    EnterConfig(kPrimaryPorts, kKey8787);
    int answer = 0;
    if (ReadConfig(kPrimaryPorts, kRegChipId1) == kW83627gfChipId) {
        answer = 1;  // present; the smart-card question also needs its device active
        if (QueryHolds(query, kSmartCardFunction)) {
            SelectLogicalDevice(kPrimaryPorts, kSmartCardDevice);
            answer = ReadConfig(kPrimaryPorts, kRegActivate) & kActiveBit ? 1 : 0;
        }
    }
    ExitConfigWinbond(kPrimaryPorts);
    return answer;
}

// ---- Every function is asked by a question of the shared list. ----

namespace {
constexpr bool EveryCardFunctionIsAsked() {
    for (const CardReaderRevision& revision : kCardReaderRevisions)
        for (const CardFunction& function : revision.functions)
            if (!SomeQuestionHolds("WINBOND_W83L518D", function.name)) return false;
    return true;
}
static_assert(EveryCardFunctionIsAsked(),
              "a card-reader function that no question of quentar_questions asks");
static_assert(SomeQuestionHolds("WINBOND_W83627GF", kSmartCardFunction),
              "no question of quentar_questions asks for the W83627GF smart-card reader");
}  // namespace
