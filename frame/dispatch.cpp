// VORTIoControl: the first dispatch key that occurs in the query picks one detector.
#include <cstddef>
#include <cstdint>

#include "frame/dispatch_keys.h"
#include "frame/frame.h"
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

// The rows whose key begins with each byte value, one bit per row. The query is read once,
// front to back, and at each position only the keys that can begin there are compared; the
// earliest row whose key occurs anywhere wins, wherever in the query it stands.
struct RowsByFirstByte {
    std::uint32_t rows[256];
};
constexpr RowsByFirstByte MakeRowsByFirstByte() {
    RowsByFirstByte table{};
    for (int i = 0; i < kRowCount; ++i)
        table.rows[static_cast<unsigned char>(kDispatchTable[i].key[0])] |= 1u << i;
    return table;
}
constexpr RowsByFirstByte kRowsByFirstByte = MakeRowsByFirstByte();
static_assert(kRowCount <= 32, "one bit per dispatch row");

bool StartsWith(const char* text, const char* key) {
    while (*key && *text == *key) ++text, ++key;
    return *key == '\0';
}

const DispatchRow* FindRow(const char* query) {
    std::uint32_t found = 0;
    for (const char* at = query; *at && !(found & 1u); ++at) {
        std::uint32_t candidates = kRowsByFirstByte.rows[static_cast<unsigned char>(*at)] & ~found;
        while (candidates) {
            const int row = __builtin_ctz(candidates);
            candidates &= candidates - 1;
            if (StartsWith(at, kDispatchTable[row].key)) found |= 1u << row;
        }
    }
    return found ? &kDispatchTable[__builtin_ctz(found)] : nullptr;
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
