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

struct PortRange {
    std::uint16_t first, last;
    Route route;
    const char* what;
};

// Mechanism #1 never reaches the real ports: a user-space 0xCF8/0xCFC pair can fall between
// the kernel's own configuration cycles and corrupt them. Byte accesses at 0xCF9-0xCFB are not
// even configuration accesses (0xCF9 is the reset control register on most chipsets), so only
// 0xCF8 itself is listed for the address; of the data window, only the upper half that the
// Promise scan reads as a word.
inline constexpr PortRange kPortTable[] = {
    {0x002E, 0x002F, Route::Device, "Super I/O configuration index and data, primary pair"},
    {0x004E, 0x004F, Route::Device, "Super I/O configuration index and data, alternative pair"},
    {0x0CF8, 0x0CF8, Route::ConfigAddress, "PCI configuration address (dword writes)"},
    {0x0CFE, 0x0CFF, Route::ConfigData, "PCI configuration data window, upper half (reads)"},
    {0xE600, 0xE600, Route::Device, "SMBus host at 0xE600: status"},
    {0xE602, 0xE605, Route::Device, "SMBus host at 0xE600: busy, control, address, command"},
    {0xE608, 0xE608, Route::Device, "SMBus host at 0xE600: data"},
    {0xE800, 0xE800, Route::Device, "SMBus host at 0xE800: status"},
    {0xE802, 0xE805, Route::Device, "SMBus host at 0xE800: control, command, address, data"},
};

constexpr Route RouteOf(std::uint16_t port) {
    for (const PortRange& range : kPortTable)
        if (port >= range.first && port <= range.last) return range.route;
    return Route::Refused;
}

}  // namespace linuxhw
