// The PCI identification snapshot: register 0 (vendor ID in bits 0-15, device ID in bits
// 16-31) of every function of buses 0-2, as read at attach, at index
// (bus * 32 + device) * 8 + function. Absent functions hold all ones. Written once by the
// frame's attach, read-only afterwards; detectors search it instead of the bus.
#pragma once

#include <cstdint>

inline constexpr int kSnapshotBuses = 3;
inline constexpr int kSnapshotEntries = kSnapshotBuses * 32 * 8;
extern std::uint32_t PciIdSnapshot[kSnapshotEntries];

constexpr int SnapshotIndex(int bus, int device, int function) {
    return (bus * 32 + device) * 8 + function;
}

// 1 when some snapshot entry holds this vendor/device pair (low 16 bits of each compared).
int FindPciId(std::uint32_t vendor, std::uint32_t device);
