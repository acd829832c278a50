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

constexpr int Length(const char* text) {
    int length = 0;
    while (text[length]) ++length;
    return length;
}

// The key search is one automaton over all the keys, built at compile time: the query is read
// once, front to back, one table step per byte, and every key that ends at a byte is noted
// there, wherever in the query it stands. The earliest row noted wins.
//
// Bytes that occur in some key get a class of their own; every other byte shares class 0,
// which can only lead back towards the start.
struct ByteClasses {
    std::uint8_t of[256];
    int count;
};
constexpr ByteClasses MakeByteClasses() {
    ByteClasses classes{};
    classes.count = 1;
    for (const DispatchRow& row : kDispatchTable)
        for (const char* at = row.key; *at; ++at) {
            std::uint8_t& of = classes.of[static_cast<unsigned char>(*at)];
            if (of == 0) of = static_cast<std::uint8_t>(classes.count++);
        }
    return classes;
}
constexpr ByteClasses kByteClasses = MakeByteClasses();
constexpr int kClassCount = kByteClasses.count;

// One state per key prefix, the empty prefix (state 0) included.
constexpr int CountStates() {
    int states = 1;
    for (const DispatchRow& row : kDispatchTable) states += Length(row.key);
    return states;
}
constexpr int kStateLimit = CountStates();
static_assert(kStateLimit <= 256, "automaton states are numbered in one byte");
static_assert(kRowCount <= 32, "one bit per dispatch row");

struct KeyAutomaton {
    std::uint8_t next[kStateLimit][kClassCount];  // the state after one more byte of the query
    std::uint32_t rowsEnded[kStateLimit];         // rows whose key ends here, one bit per row
};
constexpr KeyAutomaton MakeKeyAutomaton() {
    KeyAutomaton automaton{};
    // The prefixes of all keys as a tree; 0 stands for "no edge", as no edge leads to the start.
    int states = 1;
    for (int row = 0; row < kRowCount; ++row) {
        int state = 0;
        for (const char* at = kDispatchTable[row].key; *at; ++at) {
            const int byteClass = kByteClasses.of[static_cast<unsigned char>(*at)];
            std::uint8_t& to = automaton.next[state][byteClass];
            if (to == 0) to = static_cast<std::uint8_t>(states++);
            state = to;
        }
        automaton.rowsEnded[state] |= 1u << row;
    }
    // Breadth first from the start. Where a byte that continues no key leads, and which keys
    // end within a prefix, follow from the longest proper suffix of that prefix which is
    // itself a prefix of some key: a shallower state, finished before this one.
    std::uint8_t suffix[kStateLimit] = {};
    std::uint8_t queue[kStateLimit] = {};
    int head = 0, tail = 0;
    for (int c = 0; c < kClassCount; ++c)
        if (automaton.next[0][c]) queue[tail++] = automaton.next[0][c];
    while (head < tail) {
        const int state = queue[head++];
        automaton.rowsEnded[state] |= automaton.rowsEnded[suffix[state]];
        for (int c = 0; c < kClassCount; ++c) {
            std::uint8_t& to = automaton.next[state][c];
            if (to != 0) {
                suffix[to] = automaton.next[suffix[state]][c];
                queue[tail++] = to;
            } else {
                to = automaton.next[suffix[state]][c];
            }
        }
    }
    return automaton;
}
constexpr KeyAutomaton kKeyAutomaton = MakeKeyAutomaton();

}  // namespace

int DispatchRowFor(const char* query) {
    std::uint32_t found = 0;
    int state = 0;
    // Row 0 wins over everything, so once its key is seen the rest of the query cannot matter.
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(query);
         *at && !(found & 1u); ++at) {
        state = kKeyAutomaton.next[state][kByteClasses.of[*at]];
        found |= kKeyAutomaton.rowsEnded[state];
    }
    return found ? __builtin_ctz(found) : -1;
}

extern "C" int HWACCESS_CALL VORTIoControl(HwDword, const char* query, HwDword, HwDword, HwDword,
                                           HwDword* result) {
    int answer = 0;
    // Without a query or a result word there is nothing to answer: no hardware is touched.
    // The key search itself touches no hardware either, so only a detector's conversation
    // takes the lock: two conversations that interleave on one port pair both read garbage.
    const int rowIndex = query && result ? DispatchRowFor(query) : -1;
    const DispatchRow* row = rowIndex < 0 ? nullptr : &kDispatchTable[rowIndex];
    if (row && FrameAttached()) {
        platform::LockQueries();
        answer = row->searchesQuery ? row->searchesQuery(query) : row->takesNothing();
        platform::UnlockQueries();
    }
    if (result) *result = 0;
    return answer;
}
