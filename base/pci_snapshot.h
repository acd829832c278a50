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

// The entries of the snapshot that hold anything but all ones, in index order, noted by the
// same attach: typically a few dozen of the 768. A search that never looks for all ones
// visits only these, and sees what a walk of the whole snapshot would see, in the same order.
struct PciPresentEntries {
    int count;
    std::uint16_t index[kSnapshotEntries];  // into PciIdSnapshot, ascending
    std::uint32_t id[kSnapshotEntries];     // PciIdSnapshot[index[i]]
};
extern PciPresentEntries PciPresent;

// Said by every reader of the snapshot before it reads. When an access of the attach was
// refused, the snapshot does not show what the bus holds, and whatever a reader concludes from
// it is no answer: the running query counts a refusal, with the attach's reason.
void ReadingSnapshot();

// 1 when some snapshot entry holds this vendor/device pair (low 16 bits of each compared).
// Says ReadingSnapshot itself.
int FindPciId(std::uint32_t vendor, std::uint32_t device);
