// Storage-controller detection: class-code probes at fixed PCI locations and the Promise scan.
#pragma once

#include <cstdint>

// 1 when every bit of `mask` is set in register 2 (class code and revision) of the function,
// and the read is not all ones (nothing answered there).
int ProbeClassBits(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   std::uint32_t mask);

struct ClassProbe {
    std::uint8_t bus, device, function;
    std::uint32_t mask;  // a mass-storage sub-class code placed in bits 16-23
};

// The masks are bit tests, not sub-class values, and they overlap on purpose: Serial ATA
// (sub-class 0x06) carries the RAID bit (0x04) too, so a SATA controller also answers the RAID
// probe of its location, and sub-class 0x05 answers both the RAID and the IDE probe (0x01).
inline constexpr std::uint32_t kSubclassRaid = 0x00040000;
inline constexpr std::uint32_t kSubclassOther = 0x00800000;
inline constexpr std::uint32_t kSubclassIde = 0x00010000;
inline constexpr std::uint32_t kSubclassSata = 0x00060000;

// Probes 1 to 13, by number.
inline constexpr ClassProbe kProbeTable[] = {
    {0, 31, 2, kSubclassRaid},   //  1 ICH6R
    {0, 10, 0, kSubclassRaid},   //  2 SiI3114 on the south bridge's bus
    {0, 10, 0, kSubclassOther},  //  3
    {6, 5, 0, kSubclassRaid},    //  4 SiI3114 behind a bridge
    {6, 5, 0, kSubclassOther},   //  5
    {0, 5, 0, kSubclassRaid},    //  6 SiS
    {0, 5, 0, kSubclassIde},     //  7
    {0, 15, 0, kSubclassRaid},   //  8 VIA
    {0, 31, 1, kSubclassSata},   //  9 ULi
    {0, 31, 1, kSubclassRaid},   // 10
    {3, 0, 0, kSubclassRaid},    // 11 JMicron
    {3, 0, 0, kSubclassIde},     // 12
    {3, 0, 0, kSubclassSata},    // 13
};

// Probe `Number` of the table as a detector that takes nothing.
template <int Number>
int RunProbe() {
    static_assert(Number >= 1 && Number <= 13, "probes are numbered 1 to 13");
    const ClassProbe& probe = kProbeTable[Number - 1];
    return ProbeClassBits(probe.bus, probe.device, probe.function, probe.mask);
}

// Promise ATA and RAID controllers found in the PCI identification snapshot.
int ScanPromise(const char* query);
