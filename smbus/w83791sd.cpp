// The W83791SD hardware monitor, read on the SMBus of the board that the query names. Each
// board reaches the monitor its own way: which host layout drives the bus, which chipset must
// be there, and what is set up around the identification read and undone after it, either
// the companion device at 0x5A under the system-wide SMBus lock, or one Super I/O register.
#include <cstdint>

#include "base/pci_snapshot.h"
#include "base/query.h"
#include "base/questions.h"
#include "platform/platform.h"
#include "smbus/smbus.h"
#include "superio/configport.h"

namespace {

constexpr std::uint8_t kRegChipId = 0x58;
constexpr std::uint8_t kW83791sdChipId = 0x71;

// The companion device: two of its registers route the bus to the monitor.
constexpr std::uint8_t kCompanion = 0x5A;
constexpr std::uint8_t kRegRouteEnable = 0x4E;  // bits 0-1 set while the monitor is reached
constexpr std::uint8_t kRouteBits = 0x03;
constexpr std::uint8_t kRegRouteSelect = 0x84;  // saved, set, and given back its byte

// Other programs that drive the same SMBus host wait on this event too.
constexpr char kSmbusLockName[] = "VORTSmbEvent";

struct SmbusOps {
    std::uint8_t (*read)(std::uint8_t address, std::uint8_t command);
    void (*write)(std::uint8_t address, std::uint8_t command, std::uint8_t data);
};
constexpr SmbusOps kHostA{SmbReadA, SmbWriteA};
constexpr SmbusOps kHostAIdle{SmbReadAIdle, SmbWriteAIdle};
constexpr SmbusOps kHostB{SmbReadB, SmbWriteB};

// One register of one logical device of the Super I/O chip at 0x2E, keyed 0x87, 0x87; it is
// written before the identification read and written back after it.
struct SuperIoToggle {
    std::uint8_t logicalDevice;
    std::uint8_t reg;
    std::uint8_t before;
    std::uint8_t after;
    void (*exit)(ConfigPorts ports);
};
constexpr SuperIoToggle kToggleG7{0x07, 0xF2, 0x63, 0x60, ExitConfigIte};
constexpr SuperIoToggle kToggleG9{0x09, 0xF5, 0x03, 0x00, ExitConfigWinbond};

struct PciId {
    std::uint16_t vendor;
    std::uint16_t device;
};
// The chipsets a board procedure needs, any one of them.
struct ChipsetList {
    const PciId* ids;
    int count;
};
template <int N>
constexpr ChipsetList AnyOf(const PciId (&ids)[N]) {
    return {ids, N};
}
constexpr ChipsetList kNoPrerequisite{nullptr, 0};
constexpr PciId kViaChipsets[] = {{0x1106, 0x3147}};
constexpr PciId kSisChipsets[] = {{0x1039, 0x0645}, {0x1039, 0x0646}, {0x1039, 0x0650}};

struct BoardProcedure {
    const char* board;           // the board substring that selects the procedure
    const char* variant;         // a further substring it must hold; null: any query
    ChipsetList chipsets;        // one of these must be present, when there are any
    const SuperIoToggle* toggle; // null: bus preparation under the SMBus lock instead
    std::uint8_t routeSelect;    // bus preparation: the byte written into register 0x84
    const SmbusOps* ops;
    std::uint8_t monitor;        // SMBus address of the chip-ID read
};

// The board names, one object each, so that the rows of one board share theirs.
constexpr char kQ7M[] = "Q7M";
constexpr char kN3H570[] = "N3H570";
constexpr char kT9D740[] = "T9D740";
constexpr char kR2L650[] = "R2L650";

// The boards in the order they are recognised; within a board its variants come first and
// its last row takes any query. "Q7M480" wins over "Q7M210" when a query holds both.
// T9D740 routes with 0x03 where the other boards route with 0x02.
constexpr BoardProcedure kBoardProcedures[] = {
    // board  variant     chipsets                toggle      0x84  operations   monitor
    {kQ7M,    "Q7M480",   kNoPrerequisite,        nullptr,    0x02, &kHostA,     0x5E},
    {kQ7M,    "Q7M210",   kNoPrerequisite,        &kToggleG7, 0,    &kHostA,     0x5E},
    {kQ7M,    nullptr,    kNoPrerequisite,        &kToggleG7, 0,    &kHostA,     0x5A},
    {kN3H570, nullptr,    AnyOf(kViaChipsets),    nullptr,    0x02, &kHostAIdle, 0x5E},
    {kT9D740, nullptr,    AnyOf(kSisChipsets),    nullptr,    0x03, &kHostB,     0x5E},
    {kR2L650, "R2L650-K", kNoPrerequisite,        &kToggleG9, 0,    &kHostA,     0x5E},
    {kR2L650, nullptr,    kNoPrerequisite,        nullptr,    0x02, &kHostA,     0x5E},
};

// The first procedure whose board and variant the query holds, by the rule `Holds`: the
// detector's own (QueryHolds), or its twin usable at compile time, which checks the shared
// list of questions against this table. The rows of one board stand together, and its name
// is searched for once.
template <bool (*Holds)(const char* query, const char* name)>
constexpr const BoardProcedure* FirstProcedureFor(const char* query) {
    const char* board = nullptr;
    bool named = false;
    for (const BoardProcedure& p : kBoardProcedures) {
        if (p.board != board) {
            board = p.board;
            named = Holds(query, board);
        }
        if (named && (!p.variant || Holds(query, p.variant))) return &p;
    }
    return nullptr;
}

const BoardProcedure* SelectProcedure(const char* query) {
    return FirstProcedureFor<QueryHolds>(query);
}

bool ChipsetPresent(const BoardProcedure& p) {
    if (p.chipsets.count == 0) return true;
    for (int i = 0; i < p.chipsets.count; ++i)
        if (FindPciId(p.chipsets.ids[i].vendor, p.chipsets.ids[i].device)) return true;
    return false;
}

void WriteToggle(const SuperIoToggle& toggle, std::uint8_t value) {
    EnterConfig(kPrimaryPorts, kKey8787);
    SelectLogicalDevice(kPrimaryPorts, toggle.logicalDevice);
    WriteConfig(kPrimaryPorts, toggle.reg, value);
    toggle.exit(kPrimaryPorts);
}

// Returns the byte that register 0x84 held, for the restoration. A failed read gives 0, and
// that 0 is what gets written: the transactions go on whatever came back.
std::uint8_t PrepareBus(const SmbusOps& ops, std::uint8_t routeSelect) {
    const std::uint8_t enable = ops.read(kCompanion, kRegRouteEnable);
    ops.write(kCompanion, kRegRouteEnable, std::uint8_t(enable | kRouteBits));
    const std::uint8_t saved = ops.read(kCompanion, kRegRouteSelect);
    ops.write(kCompanion, kRegRouteSelect, routeSelect);
    return saved;
}

// Register 0x4E is read afresh, so only the two route bits are cleared, whatever they held
// before the preparation.
void RestoreBus(const SmbusOps& ops, std::uint8_t savedRouteSelect) {
    ops.write(kCompanion, kRegRouteSelect, savedRouteSelect);
    const std::uint8_t enable = ops.read(kCompanion, kRegRouteEnable);
    ops.write(kCompanion, kRegRouteEnable, std::uint8_t(enable & ~kRouteBits));
}

int ReadChipId(const BoardProcedure& p) {
    return p.ops->read(p.monitor, kRegChipId) == kW83791sdChipId ? 1 : 0;
}

int WithToggle(const BoardProcedure& p) {
    WriteToggle(*p.toggle, p.toggle->before);
    const int answer = ReadChipId(p);
    WriteToggle(*p.toggle, p.toggle->after);
    return answer;
}

// An event that cannot be had, or a wait that fails, leaves the bus to whoever may hold it:
// the answer is 0 and the SMBus is not driven.
int WithBusPreparation(const BoardProcedure& p) {
    const platform::EventHandle lock = platform::CreateNamedEvent(kSmbusLockName);
    if (!lock) return 0;
    if (!platform::WaitForEvent(lock)) {
        platform::CloseEvent(lock);
        return 0;
    }
    const std::uint8_t saved = PrepareBus(*p.ops, p.routeSelect);
    const int answer = ReadChipId(p);
    RestoreBus(*p.ops, saved);
    platform::SignalEvent(lock);
    platform::CloseEvent(lock);
    return answer;
}

}  // namespace

int DetectW83791SD(const char* query) {
    const BoardProcedure* p = SelectProcedure(query);
    if (!p || !ChipsetPresent(*p)) return 0;
    return p->toggle ? WithToggle(*p) : WithBusPreparation(*p);
}

// ---- Every procedure is run by a question of the shared list, which names its board. ----

namespace {
constexpr bool EveryProcedureIsAsked() {
    for (const quentar_question& question : quentar_questions)
        if (question.kind == QUENTAR_MONITOR &&
            !(question.mainboard && SameText(question.query + sizeof "WINBOND_W83791SD",
                                             question.mainboard)))
            return false;
    for (const BoardProcedure& p : kBoardProcedures) {
        bool asked = false;
        for (const quentar_question& question : quentar_questions)
            asked = asked || (question.kind == QUENTAR_MONITOR &&
                              FirstProcedureFor<NameOccursIn>(question.query) == &p &&
                              FirstProcedureFor<NameOccursIn>(question.mainboard) == &p);
        if (!asked) return false;
    }
    return true;
}
static_assert(EveryProcedureIsAsked(),
              "a board procedure that no question of quentar_questions runs, or a question "
              "whose mainboard is not the board its query names");
}  // namespace
