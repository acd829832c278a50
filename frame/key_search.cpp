// The key search is an Aho-Corasick automaton over all the dispatch keys (the trie of the keys,
// its failure links folded into a full transition table), built at compile time: the
// query is read once, front to back, one table step per byte, and every key that ends at a
// byte is noted there, wherever in the query it stands. The earliest row noted wins, so the
// answer is the one that searching the query for each key in turn would give.
#include "frame/key_search.h"

#include <cstdint>

#include "base/query.h"
#include "quentar.h"

namespace {

constexpr int kKeyCount = QUENTAR_DISPATCH_KEY_COUNT;

// Bytes that occur in some key get a class of their own; the terminating NUL has class 1,
// and every other byte shares class 0, which can only lead back towards the start.
constexpr int kEndClass = 1;
struct ByteClasses {
    std::uint8_t of[256];
    int count;
};
constexpr ByteClasses MakeByteClasses() {
    ByteClasses classes{};
    classes.of[0] = kEndClass;
    classes.count = 2;
    for (const char* key : quentar_dispatch_keys)
        for (const char* at = key; *at; ++at) {
            std::uint8_t& of = classes.of[static_cast<unsigned char>(*at)];
            if (of == 0) of = static_cast<std::uint8_t>(classes.count++);
        }
    return classes;
}
constexpr ByteClasses kByteClasses = MakeByteClasses();
constexpr int kClassCount = kByteClasses.count;
// A row of the table is padded to a power of two, so that a step indexes it with a shift.
constexpr int kRowWidth = 64;
static_assert(kClassCount <= kRowWidth, "byte classes fit a row");

// One state per key prefix, the empty prefix (state 0) included, and the state in which the
// search stops: at the end of the query, or once row 1's key has been seen.
constexpr int CountStates() {
    int states = 1;
    for (const char* key : quentar_dispatch_keys) states += TextLength(key);
    return states;
}
constexpr int kStop = CountStates();
constexpr int kStateLimit = kStop + 1;
static_assert(kStateLimit <= 256, "automaton states are numbered in one byte");
static_assert(kKeyCount <= 32, "one bit per dispatch row");

struct KeyAutomaton {
    std::uint8_t next[kStateLimit][kRowWidth];  // the state after one more byte of the query
    std::uint32_t rowsEnded[kStateLimit];         // bit r - 1: the key of row r ends here
};
constexpr KeyAutomaton MakeKeyAutomaton() {
    KeyAutomaton automaton{};
    // The prefixes of all keys as a tree; 0 stands for "no edge", as no edge leads to the start.
    int states = 1;
    for (int bit = 0; bit < kKeyCount; ++bit) {
        int state = 0;
        for (const char* at = quentar_dispatch_keys[bit]; *at; ++at) {
            const int byteClass = kByteClasses.of[static_cast<unsigned char>(*at)];
            std::uint8_t& to = automaton.next[state][byteClass];
            if (to == 0) to = static_cast<std::uint8_t>(states++);
            state = to;
        }
        automaton.rowsEnded[state] |= 1u << bit;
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
    // Row 1 wins over everything, so once its key is seen the rest of the query cannot matter.
    for (int state = 0; state < kStateLimit; ++state)
        for (int c = 0; c < kClassCount; ++c)
            if (c == kEndClass || state == kStop || automaton.rowsEnded[state] & 1u)
                automaton.next[state][c] = static_cast<std::uint8_t>(kStop);
    return automaton;
}
constexpr KeyAutomaton kKeyAutomaton = MakeKeyAutomaton();

}  // namespace

int DispatchRowFor(const char* query) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(query);
    std::uint32_t found = 0;
    for (int state = kKeyAutomaton.next[0][kByteClasses.of[*at]]; state != kStop;
         state = kKeyAutomaton.next[state][kByteClasses.of[*++at]])
        found |= kKeyAutomaton.rowsEnded[state];
    return found ? __builtin_ctz(found) + 1 : 0;
}
