/*
 * Answers the platform calls without sleeping or opening anything: sleeps and events only move
 * atomic counters, which quiet::Read reports and quiet::Reset clears. Entry points resolve to
 * functions linked into the program, not to a loaded library. Only the query mutex can make a
 * thread wait.
 */
#include "tests/robust/null_platform.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "sim/exports.h"

namespace {

std::atomic<std::uint64_t> gSleeps, gSleptMs, gCreated, gOpen;
// Only the addresses of the two tokens matter: they give non-null handles without allocating.
int gLibraryToken;
int gEventToken;
std::mutex gQueryMutex;

}  // namespace

namespace quiet {

Counts Read() { return {gSleeps.load(), gSleptMs.load(), gCreated.load(), gOpen.load()}; }

// Call with no event open: a later CloseEvent would wrap the unsigned gOpen from 0 to its maximum.
void Reset() { gSleeps = gSleptMs = gCreated = gOpen = 0; }

}  // namespace quiet

namespace platform {

LibraryHandle LoadHardwareLibrary() { return &gLibraryToken; }

void* FindEntryPoint(LibraryHandle, const char* name) {
    struct Entry {
        const char* name;
        void* address;
    };
    const Entry entries[] = {
        {"VOHW_InPort", reinterpret_cast<void*>(&VOHW_InPort)},
        {"VOHW_InPortw", reinterpret_cast<void*>(&VOHW_InPortw)},
        {"VOHW_OutPort", reinterpret_cast<void*>(&VOHW_OutPort)},
        {"VOHW_OutPortd", reinterpret_cast<void*>(&VOHW_OutPortd)},
        {"VOHW_PciCfg_Read", reinterpret_cast<void*>(&VOHW_PciCfg_Read)},
    };
    // Names match exactly, case included; any other name yields null.
    for (const Entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
}

void ReleaseLibrary(LibraryHandle) {}
void ShowMessageBox(const char*, const char*, std::uint32_t) {}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // Sleeps of 20 and 5 ms leave gSleeps at 2 and gSleptMs at 25.
    gSleeps.fetch_add(1, std::memory_order_relaxed);
    gSleptMs.fetch_add(milliseconds, std::memory_order_relaxed);
}

EventHandle CreateNamedEvent(const char*) {
    gCreated.fetch_add(1, std::memory_order_relaxed);
    gOpen.fetch_add(1, std::memory_order_relaxed);
    return &gEventToken;
}
// Succeeds at once even if another thread holds the event, so exclusion rests on gQueryMutex.
bool WaitForEvent(EventHandle) { return true; }
void SignalEvent(EventHandle) {}
void CloseEvent(EventHandle) { gOpen.fetch_sub(1, std::memory_order_relaxed); }

void LockQueries() { gQueryMutex.lock(); }
void UnlockQueries() { gQueryMutex.unlock(); }

}  // namespace platform
