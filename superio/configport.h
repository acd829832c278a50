// The Super I/O configuration-port conversation. A chip listens at an index/data port pair;
// its entry key puts it into configuration mode, where writing a register number to the index
// port and then reading or writing the data port reaches that register. Registers 0x30 and up
// belong to the logical device selected through register 0x07. No delay is needed between
// accesses.
#pragma once

#include <cstdint>

#include "base/hwaccess.h"

struct ConfigPorts {
    std::uint16_t index;
    std::uint16_t data;
};
inline constexpr ConfigPorts kPrimaryPorts{0x2E, 0x2F};
inline constexpr ConfigPorts kAlternativePorts{0x4E, 0x4F};

struct EntryKey {
    std::uint8_t bytes[4];
    std::uint8_t length;
};
inline constexpr EntryKey kKey8787{{0x87, 0x87}, 2};              // ITE, and Winbond chips keyed alike
inline constexpr EntryKey kKeyIt8705{{0x87, 0x01, 0x55, 0x55}, 4};  // ITE MB PnP key
inline constexpr EntryKey kKey8383{{0x83, 0x83}, 2};              // Winbond card reader

// Registers as the datasheets name them. Below 0x30 they are global to the chip.
inline constexpr std::uint8_t kRegConfigControl = 0x02;
inline constexpr std::uint8_t kRegLogicalDevice = 0x07;
inline constexpr std::uint8_t kRegChipId1 = 0x20;      // chip ID byte 1 (device ID)
inline constexpr std::uint8_t kRegChipId2 = 0x21;      // chip ID byte 2 (model or revision)
inline constexpr std::uint8_t kRegChipVersion = 0x22;  // ITE: chip version
inline constexpr std::uint8_t kRegActivate = 0x30;     // of the selected logical device

inline void EnterConfig(ConfigPorts ports, const EntryKey& key) {
    for (int i = 0; i < key.length; ++i) OutPortByte(ports.index, key.bytes[i]);
}

inline std::uint8_t ReadConfig(ConfigPorts ports, std::uint8_t reg) {
    OutPortByte(ports.index, reg);
    return InPortByte(ports.data);
}

inline void WriteConfig(ConfigPorts ports, std::uint8_t reg, std::uint8_t value) {
    OutPortByte(ports.index, reg);
    OutPortByte(ports.data, value);
}

inline void SelectLogicalDevice(ConfigPorts ports, std::uint8_t device) {
    WriteConfig(ports, kRegLogicalDevice, device);
}

// ITE chips leave configuration mode when bit 1 of register 0x02 is written; they return to
// waiting for their key.
inline void ExitConfigIte(ConfigPorts ports) { WriteConfig(ports, kRegConfigControl, 0x02); }

// Winbond chips leave it on the byte 0xAA at the index port.
inline void ExitConfigWinbond(ConfigPorts ports) { OutPortByte(ports.index, 0xAA); }
