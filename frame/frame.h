// The module frame: attach and detach, the PCI identification snapshot, and the query export.
#pragma once

#include <cstdint>

#include "frame/hwaccess.h"

// Reason codes of the loader's entry protocol.
enum : std::uint32_t {
    kProcessDetach = 0,
    kProcessAttach = 1,
    kThreadAttach = 2,
    kThreadDetach = 3,
};

// The entry routine behind DllMain: 1, or 0 when an attach fails (which fails the host's load).
int FrameEntry(std::uint32_t reason);

// True between a successful attach and detach: the only time the entry points are bound.
bool FrameAttached();

// Register 0 (vendor ID in bits 0-15, device ID in bits 16-31) of every function of buses
// 0-2 as read at attach, at index (bus * 32 + device) * 8 + function. Absent functions hold
// all ones. Written once by attach, read-only afterwards.
inline constexpr int kSnapshotBuses = 3;
inline constexpr int kSnapshotEntries = kSnapshotBuses * 32 * 8;
extern std::uint32_t PciIdSnapshot[kSnapshotEntries];

constexpr int SnapshotIndex(int bus, int device, int function) {
    return (bus * 32 + device) * 8 + function;
}

// 1 when some snapshot entry holds this vendor/device pair (low 16 bits of each compared).
int FindPciId(std::uint32_t vendor, std::uint32_t device);

// The dispatch row (0 to 20, in the order of the dispatch key list) that a query reaches: the
// earliest row whose key occurs anywhere in it. -1 when it holds no key.
int DispatchRowFor(const char* query);

// The module's one export: answers 1 when what the query names is present, else 0, and sets
// the result word to 0.
extern "C" int HWACCESS_CALL VORTIoControl(HwDword unused1, const char* query, HwDword unused3,
                                           HwDword unused4, HwDword unused5, HwDword* result);
