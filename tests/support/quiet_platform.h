// A platform for measurements: it hands out the linked simulator's entry points, never
// sleeps, never allocates, and only counts what the module asked of it. The query lock is a
// real mutex.
#pragma once

#include <cstdint>

namespace quiet {

struct Counts {
    std::uint64_t sleeps;      // SleepMilliseconds calls
    std::uint64_t sleptMs;     // milliseconds asked for, summed
    std::uint64_t eventsOpen;  // named events created and not yet closed
    std::uint64_t eventsCreated;  // CreateNamedEvent calls
};

Counts Read();
void Reset();

}  // namespace quiet
