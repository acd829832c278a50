/*
 * Answers the module's service calls at the least cost, keeping four atomic counters that a
 * benchmark clears with Reset and collects with Read.
 */
#include "tests/support/quiet_platform.h"

#include <atomic>

#include "backends/entry_points.h"
#include "platform/platform.h"

namespace {

std::atomic<std::uint64_t> gSleeps, gSleptMs, gOpen, gCreated;
int gLibraryToken;
// One token serves for every event, since no function here looks at the handle.
int gEventToken;

}  // namespace

namespace quiet {

// Four separate loads, so the counts fit together only while no other thread is calling the
// module.
Counts Read() { return {gSleeps.load(), gSleptMs.load(), gOpen.load(), gCreated.load()}; }

void Reset() { gSleeps = gSleptMs = gOpen = gCreated = 0; }

}  // namespace quiet

namespace platform {

LibraryHandle LoadHardwareLibrary() { return &gLibraryToken; }

void* FindEntryPoint(LibraryHandle, const char* name) {
    return EntryPointByName<LinkedBackend>(name);
}

void ReleaseLibrary(LibraryHandle) {}
void ShowMessageBox(const char*, const char*, std::uint32_t) {}

void SleepMilliseconds(std::uint32_t milliseconds) {
    gSleeps.fetch_add(1, std::memory_order_relaxed);
    gSleptMs.fetch_add(milliseconds, std::memory_order_relaxed);
}

EventHandle CreateNamedEvent(const char*) {
    gOpen.fetch_add(1, std::memory_order_relaxed);
    gCreated.fetch_add(1, std::memory_order_relaxed);
    return &gEventToken;
}
// Succeeds at once for every caller, so these events keep no two threads apart.
bool WaitForEvent(EventHandle) { return true; }
void SignalEvent(EventHandle) {}
void CloseEvent(EventHandle) { gOpen.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace platform
