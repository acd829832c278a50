// ITE IT8703F, IT8705F, IT8707F and IT8708F at 0x2E/0x2F, and their smart-card reader.
#include <cstdint>

#include "base/query.h"
#include "base/questions.h"
#include "superio/configport.h"
#include "superio/superio.h"

namespace {

constexpr std::uint8_t kIteVendorId = 0x87;  // register 0x20 of every ITE chip
constexpr std::uint8_t kRegScrConfig = 0xF1;

struct IteModel {
    const char* name;
    const EntryKey* key;
    bool toldByVersion;       // IT8703F: 0xFF in its version register; 0x21 is not read
    std::uint8_t modelByte;   // register 0x21 of the other models
    std::uint8_t scrDevice;   // logical device of the smart-card reader
    std::uint8_t scrMask;     // bits of register 0xF1 that must all be set
};

// In the order the smart-card check probes them: the models keyed 0x87, 0x87 first.
constexpr IteModel kIteModels[] = {
    {"ITE_IT8703F", &kKey8787, true, 0x00, 0x03, 0x80},
    {"ITE_IT8707F", &kKey8787, false, 0x07, 0x02, 0x04},
    {"ITE_IT8708F", &kKey8787, false, 0x08, 0x02, 0x04},
    {"ITE_IT8705F", &kKeyIt8705, false, 0x05, 0x02, 0x0C},
};

// Keys in the order they are written: a query naming models of both keys gets 0x87, 0x87 first.
constexpr const EntryKey* kIteKeys[] = {&kKey8787, &kKeyIt8705};
constexpr int kModelCount = sizeof kIteModels / sizeof kIteModels[0];
static_assert(kModelCount <= 32, "one bit per model");

// The models a query names, one bit per row of kIteModels. No model's name holds another's,
// so a query that is one model's name names that model alone.
std::uint32_t ModelsNamedBy(const char* query) {
    std::uint32_t named = 0;
    for (int i = 0; i < kModelCount; ++i)
        if (QueryHolds(query, kIteModels[i].name)) named |= 1u << i;
    return named;
}

// Each key is written once, however many of its models are named.
void WriteKeysOf(std::uint32_t named) {
    for (const EntryKey* key : kIteKeys) {
        for (int i = 0; i < kModelCount; ++i) {
            if (kIteModels[i].key == key && (named >> i & 1)) {
                EnterConfig(kPrimaryPorts, *key);
                break;
            }
        }
    }
}

const IteModel* IdentifyModel() {
    if (ReadConfig(kPrimaryPorts, kRegChipVersion) == 0xFF) return &kIteModels[0];
    const std::uint8_t modelByte = ReadConfig(kPrimaryPorts, kRegChipId2);
    for (const IteModel& model : kIteModels)
        if (!model.toldByVersion && model.modelByte == modelByte) return &model;
    return nullptr;
}

// 1 when the chip at 0x2E turns out to be one of the `named` models, woken by their keys.
int IdentifiesAsOneOf(std::uint32_t named) {
    WriteKeysOf(named);
    // No ITE chip in configuration mode: leave the ports alone, no exit is owed.
    if (ReadConfig(kPrimaryPorts, kRegChipId1) != kIteVendorId) return 0;
    const IteModel* model = IdentifyModel();
    const int answer = model && (named >> (model - kIteModels) & 1) ? 1 : 0;
    ExitConfigIte(kPrimaryPorts);
    return answer;
}

}  // namespace

int DetectIteIt87(const char* query) { return IdentifiesAsOneOf(ModelsNamedBy(query)); }

// Each model's identification in turn, as if the query were its name.
int DetectIteScr() {
    for (int i = 0; i < kModelCount; ++i) {
        const IteModel& model = kIteModels[i];
        if (!IdentifiesAsOneOf(1u << i)) continue;
        // The identification has already left configuration mode: enter again.
        EnterConfig(kPrimaryPorts, *model.key);
        SelectLogicalDevice(kPrimaryPorts, model.scrDevice);
        const std::uint8_t config = ReadConfig(kPrimaryPorts, kRegScrConfig);
        ExitConfigIte(kPrimaryPorts);
        return (config & model.scrMask) == model.scrMask ? 1 : 0;
    }
    return 0;
}

// ---- Every model is asked by a question of the shared list. ----

namespace {
constexpr bool EveryModelIsAsked() {
    for (const IteModel& model : kIteModels)
        if (!SomeQuestionHolds(model.name)) return false;
    return true;
}
static_assert(EveryModelIsAsked(), "an ITE model that no question of quentar_questions asks");
}  // namespace
