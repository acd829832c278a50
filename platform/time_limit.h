// The time limit of a query, and the monotonic clock that measures it (POSIX build).
#pragma once

#include <cstdint>

namespace platform::timelimit {

inline constexpr std::uint64_t kDefaultMs = 30000;

// VIVUZORE_QUERY_TIMEOUT, a number of seconds above 0, read at each call (where the program
// is not set-user-ID); kDefaultMs when it is unset, and when it is no such number, which is
// said once on stderr.
std::uint64_t LimitMs();

// "30 s", "0.5 s": a limit as a reason names it.
void Words(std::uint64_t limitMs, char* text, unsigned size);

// CLOCK_MONOTONIC, in nanoseconds, and a sleep until a time of it, however often signals
// interrupt the sleep.
std::uint64_t NowNs();
void SleepUntil(std::uint64_t wakeNs);
inline constexpr std::uint64_t kNsPerMs = 1000000;

}  // namespace platform::timelimit
