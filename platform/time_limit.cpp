/*
 * Turns the environment's time limit into milliseconds and supplies the clock that deadlines are
 * measured on. LimitMs has ParseSeconds judge the value, whose 0 selects the default. NowNs and
 * SleepUntil share one clock, so a deadline computed from the first can be passed to the second.
 */
#include "platform/time_limit.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::timelimit {

namespace {

constexpr char kVariable[] = "VIVUZORE_QUERY_TIMEOUT";
constexpr double kLongestSeconds = 1e9;  // far beyond any query, far within the clock's range
std::atomic<bool> gSaidBadValue{false};

// The value in milliseconds, or 0 when it is no number of seconds above 0. from_chars reads
// the same digits whatever locale the host set.
std::uint64_t ParseSeconds(const char* text) {
    double seconds = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, seconds);
    // The whole text must be a number: "5s" stops early and is refused. `!(seconds > 0)` also
    // refuses NaN.
    if (error != std::errc() || stop != end || !(seconds > 0) || !std::isfinite(seconds))
        return 0;
    // Rounding up turns 0.0001 s into 1 ms, since 0 would mean invalid; the cap gives 1e12 ms,
    // whose 1e18 nanoseconds still fit in 64 bits.
    const double ms = std::ceil(std::fmin(seconds, kLongestSeconds) * 1000);
    return ms < 1 ? 1 : std::uint64_t(ms);
}

}  // namespace

std::uint64_t LimitMs() {
    const char* value = secure_getenv(kVariable);
    if (!value || !*value) return kDefaultMs;
    const std::uint64_t ms = ParseSeconds(value);
    if (ms) return ms;
    if (!gSaidBadValue.exchange(true)) {
        char limit[32];
        Words(kDefaultMs, limit, sizeof limit);
        std::fprintf(stderr,
                     "libquentar.so: %s='%s' is not a number of seconds above 0; each query's "
                     "time limit stays %s\n",
                     kVariable, value, limit);
    }
    return kDefaultMs;
}

void Words(std::uint64_t limitMs, char* text, unsigned size) {
    if (limitMs % 1000 == 0)
        std::snprintf(text, size, "%llu s", static_cast<unsigned long long>(limitMs / 1000));
    else
        std::snprintf(text, size, "%.3g s", double(limitMs) / 1000);
}

std::uint64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000 + std::uint64_t(now.tv_nsec);
}

void SleepUntil(std::uint64_t wakeNs) {
    const timespec wake{static_cast<time_t>(wakeNs / 1000000000),
                        static_cast<long>(wakeNs % 1000000000)};
    // The wake time is absolute, so starting again after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}

}  // namespace platform::timelimit
