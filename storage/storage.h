// Storage-controller detection: class-code probes at fixed PCI locations and the Promise scan.
#pragma once

#include <cstdint>

// One fixed place of PCI configuration space and the mode a storage controller there reports
// in the sub-class field of its class-code register.
struct ClassProbe {
    std::uint8_t bus, device, function;
    std::uint32_t mask;  // a mass-storage sub-class code placed in bits 16-23
};

// The masks are bit tests, not sub-class values, and they overlap on purpose: Serial ATA
// (sub-class 0x06) carries the RAID bit (0x04) too, so a SATA controller also answers the RAID
// probe of its place, and sub-class 0x05 answers both the RAID and the IDE probe (0x01).
inline constexpr std::uint32_t kSubclassRaid = 0x00040000;
inline constexpr std::uint32_t kSubclassOther = 0x00800000;
inline constexpr std::uint32_t kSubclassIde = 0x00010000;
inline constexpr std::uint32_t kSubclassSata = 0x00060000;

// Where each board maker put its storage controller, and the modes asked of it there. The
// dispatch table points at these; whoever answers at the place is judged, never identified.
inline constexpr ClassProbe kIch6rRaid{0, 31, 2, kSubclassRaid};
inline constexpr ClassProbe kSil3114Raid{0, 10, 0, kSubclassRaid};  // on the south bridge's bus
inline constexpr ClassProbe kSil3114Other{0, 10, 0, kSubclassOther};
inline constexpr ClassProbe kBridgedSil3114Raid{6, 5, 0, kSubclassRaid};  // behind a bridge
inline constexpr ClassProbe kBridgedSil3114Other{6, 5, 0, kSubclassOther};
inline constexpr ClassProbe kSisRaid{0, 5, 0, kSubclassRaid};
inline constexpr ClassProbe kSisIde{0, 5, 0, kSubclassIde};
inline constexpr ClassProbe kViaRaid{0, 15, 0, kSubclassRaid};
inline constexpr ClassProbe kUliSata{0, 31, 1, kSubclassSata};
inline constexpr ClassProbe kUliRaid{0, 31, 1, kSubclassRaid};
inline constexpr ClassProbe kJmicronRaid{3, 0, 0, kSubclassRaid};
inline constexpr ClassProbe kJmicronIde{3, 0, 0, kSubclassIde};
inline constexpr ClassProbe kJmicronSata{3, 0, 0, kSubclassSata};

// 1 when every bit of the probe's mask is set in register 2 (class code and revision) of the
// function at its place, and the read is not all ones (nothing answered there).
int ProbeClassBits(const ClassProbe& probe);

// Promise ATA and RAID controllers found in the PCI identification snapshot.
int ScanPromise(const char* query);
