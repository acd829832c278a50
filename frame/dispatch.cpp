// VORTIoControl: the first dispatch key that occurs in the query picks one detector.
#include <cstdint>

#include "frame/frame.h"
#include "frame/key_search.h"
#include "platform/platform.h"
#include "smbus/smbus.h"
#include "storage/storage.h"
#include "superio/superio.h"

namespace {

// A detector either searches the query itself or takes nothing. A row is made from its key
// and one detector, and the detector's type says which of the two forms it fills, so every
// row has exactly one.
struct DispatchRow {
    constexpr DispatchRow(const char* key, int (*detector)(const char* query))
        : key(key), searchesQuery(detector), takesNothing(nullptr) {}
    constexpr DispatchRow(const char* key, int (*detector)())
        : key(key), searchesQuery(nullptr), takesNothing(detector) {}

    const char* key;
    int (*searchesQuery)(const char* query);
    int (*takesNothing)();
};

// Rows 1 to 21. No key contains an earlier one, so a query equal to a key always reaches its
// own row. The JMicron keys of both board prefixes share probes 11 and 12; only W6GX has an
// AHCI row.
constexpr DispatchRow kDispatchTable[] = {
    {"ITE_IT87", DetectIteIt87},
    {"ITE_SCR", DetectIteScr},
    {"WINBOND_W83L518D", DetectW83L518D},
    {"WINBOND_W83627GF", DetectW83627GF},
    {"WINBOND_W83791SD", DetectW83791SD},
    {"PROMISE_", ScanPromise},
    {"ICH6R_", RunProbe<1>},
    {"SIL3114_R", RunProbe<2>},
    {"SIL3114_S", RunProbe<3>},
    {"Y3_3114_R", RunProbe<4>},
    {"Y3_3114_S", RunProbe<5>},
    {"SIS_R", RunProbe<6>},
    {"SIS_S", RunProbe<7>},
    {"VIA_R", RunProbe<8>},
    {"ULI_AHCI", RunProbe<9>},
    {"ULI_RAID", RunProbe<10>},
    {"M2J-TZ_JMICRON_RAID", RunProbe<11>},
    {"M2J-TZ_JMICRON_IDE", RunProbe<12>},
    {"W6GX_JMICRON_RAID", RunProbe<11>},
    {"W6GX_JMICRON_IDE", RunProbe<12>},
    {"W6GX_JMICRON_AHCI", RunProbe<13>},
};
constexpr int kRowCount = sizeof kDispatchTable / sizeof kDispatchTable[0];

// ---- What the table promises, checked at compile time. ----

constexpr bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool Contains(const char* text, const char* part) {
    for (; *text; ++text) {
        int i = 0;
        while (part[i] && text[i] == part[i]) ++i;
        if (!part[i]) return true;
    }
    return false;
}
constexpr bool KeysAreTheSharedList() {
    if (kRowCount != QUENTAR_DISPATCH_KEY_COUNT ||
        kRowCount != sizeof quentar_dispatch_keys / sizeof quentar_dispatch_keys[0])
        return false;
    for (int i = 0; i < kRowCount; ++i)
        if (!SameText(kDispatchTable[i].key, quentar_dispatch_keys[i])) return false;
    return true;
}
constexpr bool NoKeyContainsAnEarlierOne() {
    for (int later = 0; later < kRowCount; ++later)
        for (int earlier = 0; earlier < later; ++earlier)
            if (Contains(kDispatchTable[later].key, kDispatchTable[earlier].key)) return false;
    return true;
}
static_assert(KeysAreTheSharedList(), "dispatch table and quentar_dispatch_keys disagree");
static_assert(NoKeyContainsAnEarlierOne(), "a key that holds an earlier one is never reached");

// Every row is reached by some question of the shared list, and every question reaches a row.
constexpr int FirstRowHeldBy(const char* query) {
    for (int row = 0; row < kRowCount; ++row)
        if (Contains(query, kDispatchTable[row].key)) return row;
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
    const int row = query && result ? DispatchRowFor(query) : 0;
    if (row > 0 && FrameAttached()) {
        const DispatchRow& chosen = kDispatchTable[row - 1];
        platform::LockQueries();
        answer = chosen.searchesQuery ? chosen.searchesQuery(query) : chosen.takesNothing();
        platform::UnlockQueries();
    }
    if (result) *result = 0;
    return answer;
}
