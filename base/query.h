// How detectors search a query: a name occurs when its bytes stand as one unbroken run
// anywhere in the NUL-terminated query, compared byte for byte. Every search starts at the
// first character, and nothing is copied.
#pragma once

#include <cstring>

inline bool QueryHolds(const char* query, const char* name) {
    return std::strstr(query, name) != nullptr;
}
