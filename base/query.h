// How detectors search a query: a name occurs when its bytes stand as one unbroken run
// anywhere in the NUL-terminated query, compared byte for byte. Every search starts at the
// first character, and nothing is copied. The constexpr forms state the same rules for the
// compile-time checks of the tables (dispatch keys, models, board procedures).
#pragma once

#include <cstring>

inline bool QueryHolds(const char* query, const char* name) {
    return std::strstr(query, name) != nullptr;
}

// QueryHolds, usable in constant expressions.
constexpr bool NameOccursIn(const char* text, const char* name) {
    for (;; ++text) {
        int i = 0;
        while (name[i] && text[i] == name[i]) ++i;
        if (!name[i]) return true;
        if (!*text) return false;
    }
}

// The two texts are the same, byte for byte.
constexpr bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr int TextLength(const char* text) {
    int length = 0;
    while (text[length]) ++length;
    return length;
}
