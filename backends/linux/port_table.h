// The only ports this library lets through: those that some query's conversation uses. Any
// other port is refused, so that whoever loads the library does not get a general way to
// reach the I/O space.
#pragma once

#include <cstdint>

namespace linuxhw {

enum class Route : std::uint8_t {
    Refused,        // no conversation uses the port
    Device,         // reaches the hardware through the port device
    ConfigAddress,  // mechanism #1 address, kept here: a dword write is remembered, not sent
    ConfigData,     // mechanism #1 data window, read from sysfs: never sent either
};

// What a port belongs to, for the rules of what the kernel may hold of it.
enum class Owner : std::uint8_t {
    Mechanism1,  // answered here, never sent
    SuperIo,     // a Super I/O configuration pair, which kernel drivers take only for each of
                 // their own conversations (superio_drivers.h)
    SmbusHost,   // an SMBus host's registers, which lie in a PCI function's I/O range or in none
};

struct PortRange {
    std::uint16_t first, last;
    Route route;
    Owner owner;
    const char* device;  // what a refusal or a wait names: "SMBus host at 0xE600"
    const char* what;
};

// Mechanism #1 never reaches the real ports: a user-space 0xCF8/0xCFC pair can fall between
// the kernel's own configuration cycles and corrupt them. Byte accesses at 0xCF9-0xCFB are not
// even configuration accesses (0xCF9 is the reset control register on most chipsets), so only
// 0xCF8 itself is listed for the address; of the data window, only the upper half that the
// Promise scan reads as a word.
inline constexpr char kPrimarySuperIo[] = "Super I/O chip at 0x2E";
inline constexpr char kAlternativeSuperIo[] = "Super I/O chip at 0x4E";
inline constexpr char kMechanism1[] = "PCI configuration mechanism #1";
inline constexpr char kHostB[] = "SMBus host at 0xE600";
inline constexpr char kHostA[] = "SMBus host at 0xE800";
inline constexpr PortRange kPortTable[] = {
    {0x002E, 0x002F, Route::Device, Owner::SuperIo, kPrimarySuperIo,
     "Super I/O configuration index and data, primary pair"},
    {0x004E, 0x004F, Route::Device, Owner::SuperIo, kAlternativeSuperIo,
     "Super I/O configuration index and data, alternative pair"},
    {0x0CF8, 0x0CF8, Route::ConfigAddress, Owner::Mechanism1, kMechanism1,
     "PCI configuration address (dword writes)"},
    {0x0CFE, 0x0CFF, Route::ConfigData, Owner::Mechanism1, kMechanism1,
     "PCI configuration data window, upper half (reads)"},
    {0xE600, 0xE600, Route::Device, Owner::SmbusHost, kHostB, "SMBus host at 0xE600: status"},
    {0xE602, 0xE605, Route::Device, Owner::SmbusHost, kHostB,
     "SMBus host at 0xE600: busy, control, address, command"},
    {0xE608, 0xE608, Route::Device, Owner::SmbusHost, kHostB, "SMBus host at 0xE600: data"},
    {0xE800, 0xE800, Route::Device, Owner::SmbusHost, kHostA, "SMBus host at 0xE800: status"},
    {0xE802, 0xE805, Route::Device, Owner::SmbusHost, kHostA,
     "SMBus host at 0xE800: control, command, address, data"},
};

// The row that holds `port`, or null when no query uses it.
constexpr const PortRange* RangeOf(std::uint16_t port) {
    for (const PortRange& range : kPortTable)
        if (port >= range.first && port <= range.last) return &range;
    return nullptr;
}

constexpr Route RouteOf(std::uint16_t port) {
    const PortRange* range = RangeOf(port);
    return range ? range->route : Route::Refused;
}

}  // namespace linuxhw
