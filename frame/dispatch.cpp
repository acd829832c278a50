// VORTIoControl: the first dispatch key that occurs in the query picks one detector.
#include <cstddef>

#include "frame/dispatch_keys.h"
#include "frame/frame.h"
#include "frame/query.h"
#include "platform/platform.h"
#include "smbus/smbus.h"
#include "storage/storage.h"
#include "superio/superio.h"

namespace {

// A detector either searches the query itself or takes nothing; exactly one is set.
struct DispatchRow {
    const char* key;
    int (*searchesQuery)(const char* query);
    int (*takesNothing)();
};

// No key contains an earlier one, so a query equal to a key always reaches its own row. The
// JMicron keys of both board prefixes share probes 11 and 12; only W6GX has an AHCI row.
constexpr DispatchRow kDispatchTable[] = {
    {"ITE_IT87", DetectIteIt87, nullptr},
    {"ITE_SCR", nullptr, DetectIteScr},
    {"WINBOND_W83L518D", DetectW83L518D, nullptr},
    {"WINBOND_W83627GF", DetectW83627GF, nullptr},
    {"WINBOND_W83791SD", DetectW83791SD, nullptr},
    {"PROMISE_", ScanPromise, nullptr},
    {"ICH6R_", nullptr, RunProbe<1>},
    {"SIL3114_R", nullptr, RunProbe<2>},
    {"SIL3114_S", nullptr, RunProbe<3>},
    {"Y3_3114_R", nullptr, RunProbe<4>},
    {"Y3_3114_S", nullptr, RunProbe<5>},
    {"SIS_R", nullptr, RunProbe<6>},
    {"SIS_S", nullptr, RunProbe<7>},
    {"VIA_R", nullptr, RunProbe<8>},
    {"ULI_AHCI", nullptr, RunProbe<9>},
    {"ULI_RAID", nullptr, RunProbe<10>},
    {"M2J-TZ_JMICRON_RAID", nullptr, RunProbe<11>},
    {"M2J-TZ_JMICRON_IDE", nullptr, RunProbe<12>},
    {"W6GX_JMICRON_RAID", nullptr, RunProbe<11>},
    {"W6GX_JMICRON_IDE", nullptr, RunProbe<12>},
    {"W6GX_JMICRON_AHCI", nullptr, RunProbe<13>},
};
constexpr int kRowCount = sizeof kDispatchTable / sizeof kDispatchTable[0];

constexpr bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool TableMatchesKeyList() {
    if (kRowCount != kDispatchKeyCount) return false;
    for (int i = 0; i < kRowCount; ++i)
        if (!SameText(kDispatchTable[i].key, kDispatchKeys[i])) return false;
    return true;
}
static_assert(TableMatchesKeyList(), "dispatch table and dispatch key list disagree");

const DispatchRow* FindRow(const char* query) {
    for (const DispatchRow& row : kDispatchTable)
        if (QueryHolds(query, row.key)) return &row;
    return nullptr;
}

}  // namespace

extern "C" int HWACCESS_CALL VORTIoControl(HwDword, const char* query, HwDword, HwDword, HwDword,
                                           HwDword* result) {
    int answer = 0;
    // Without a query or a result word there is nothing to answer: no hardware is touched.
    // The key search itself touches no hardware either, so only a detector's conversation
    // takes the lock: two conversations that interleave on one port pair both read garbage.
    const DispatchRow* row = query && result ? FindRow(query) : nullptr;
    if (row && FrameAttached()) {
        platform::LockQueries();
        answer = row->searchesQuery ? row->searchesQuery(query) : row->takesNothing();
        platform::UnlockQueries();
    }
    if (result) *result = 0;
    return answer;
}
