// VORTIoControl: the first dispatch key that occurs in the query picks one detector.
#include <cstdint>

#include "base/query.h"
#include "frame/frame.h"
#include "frame/key_search.h"
#include "platform/platform.h"
#include "smbus/smbus.h"
#include "storage/storage.h"
#include "superio/superio.h"

namespace {

// A row is its key and what answers it: a detector that searches the query itself, one that
// takes nothing, or a class-code probe at a fixed PCI place. Each constructor fills exactly
// one of the three, so every row has exactly one.
struct DispatchRow {
    constexpr DispatchRow(const char* key, int (*detector)(const char* query))
        : key(key), searchesQuery(detector) {}
    constexpr DispatchRow(const char* key, int (*detector)()) : key(key), takesNothing(detector) {}
    constexpr DispatchRow(const char* key, const ClassProbe& probe) : key(key), probe(&probe) {}

    const char* key;
    int (*searchesQuery)(const char* query) = nullptr;
    int (*takesNothing)() = nullptr;
    const ClassProbe* probe = nullptr;
};

// In the order of quentar_dispatch_keys. No key contains an earlier one, so a query equal to a
// key always reaches its own row. The JMicron keys of both board prefixes read the same
// place; only W6GX has an AHCI row.
constexpr DispatchRow kDispatchTable[] = {
    {"ITE_IT87", DetectIteIt87},
    {"ITE_SCR", DetectIteScr},
    {"WINBOND_W83L518D", DetectW83L518D},
    {"WINBOND_W83627GF", DetectW83627GF},
    {"WINBOND_W83791SD", DetectW83791SD},
    {"PROMISE_", ScanPromise},
    {"ICH6R_", kIch6rRaid},
    {"SIL3114_R", kSil3114Raid},
    {"SIL3114_S", kSil3114Other},
    {"Y3_3114_R", kBridgedSil3114Raid},
    {"Y3_3114_S", kBridgedSil3114Other},
    {"SIS_R", kSisRaid},
    {"SIS_S", kSisIde},
    {"VIA_R", kViaRaid},
    {"ULI_AHCI", kUliSata},
    {"ULI_RAID", kUliRaid},
    {"M2J-TZ_JMICRON_RAID", kJmicronRaid},
    {"M2J-TZ_JMICRON_IDE", kJmicronIde},
    {"W6GX_JMICRON_RAID", kJmicronRaid},
    {"W6GX_JMICRON_IDE", kJmicronIde},
    {"W6GX_JMICRON_AHCI", kJmicronSata},
};
constexpr int kRowCount = sizeof kDispatchTable / sizeof kDispatchTable[0];

int Answer(const DispatchRow& row, const char* query) {
    if (row.searchesQuery) return row.searchesQuery(query);
    if (row.probe) return ProbeClassBits(*row.probe);
    return row.takesNothing();
}

// ---- What the table promises, checked at compile time. ----

constexpr bool KeysAreTheSharedList() {
    if (kRowCount != QUENTAR_DISPATCH_KEY_COUNT) return false;
    for (int i = 0; i < kRowCount; ++i)
        if (!SameText(kDispatchTable[i].key, quentar_dispatch_keys[i])) return false;
    return true;
}
constexpr bool NoKeyContainsAnEarlierOne() {
    for (int later = 0; later < kRowCount; ++later)
        for (int earlier = 0; earlier < later; ++earlier)
            if (NameOccursIn(kDispatchTable[later].key, kDispatchTable[earlier].key))
                return false;
    return true;
}
static_assert(KeysAreTheSharedList(), "dispatch table and quentar_dispatch_keys disagree");
static_assert(NoKeyContainsAnEarlierOne(), "a key that holds an earlier one is never reached");

// Every row is reached by some question of the shared list, and every question reaches a row.
constexpr int FirstRowHeldBy(const char* query) {
    for (int row = 0; row < kRowCount; ++row)
        if (NameOccursIn(query, kDispatchTable[row].key)) return row;
    return -1;
}
constexpr bool QuestionsReachEveryRow() {
    bool reached[kRowCount] = {};
    for (const quentar_question& question : quentar_questions) {
        const int row = FirstRowHeldBy(question.query);
        if (row < 0) return false;
        reached[row] = true;
    }
    for (bool r : reached)
        if (!r) return false;
    return true;
}
static_assert(QuestionsReachEveryRow(),
              "a dispatch row that no question of quentar_questions reaches, or a question "
              "that holds no dispatch key");

}  // namespace

extern "C" int QUENTAR_CALL VORTIoControl(std::uint32_t, const char* query, std::uint32_t,
                                          std::uint32_t, std::uint32_t, std::uint32_t* result) {
    int answer = 0;
    // Without a query or a result word there is nothing to answer: no hardware is touched.
    // The key search itself touches no hardware either, so only a detector's conversation
    // takes the lock: two conversations that interleave on one port pair both read garbage.
    // The class-code probes read configuration space through the library alone; every other
    // detector converses on I/O ports.
    const int row = query && result ? DispatchRowFor(query) : 0;
    if (row > 0 && FrameAttached()) {
        const DispatchRow& chosen = kDispatchTable[row - 1];
        if (platform::BeginQuery(chosen.probe == nullptr)) answer = Answer(chosen, query);
        platform::EndQuery();
    }
    if (result) *result = 0;
    return answer;
}
