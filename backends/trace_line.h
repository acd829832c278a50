// One line per access, the same for every backend that writes an access trace, e.g.
// "out  0x002e 0x87", "in   0x002f 0x87", "inw  0x0cfe 0x0180", "outd 0x0cf8 0x80000008",
// "pci  00:1f.2 r2 0x01040000". A host reads the lines a query added to the trace file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace trace_line {

enum class Op : std::uint8_t { InPort, InPortw, OutPort, OutPortd, PciCfgRead };

// A port access: the value is masked to the access's width.
inline std::string Port(Op op, std::uint16_t port, std::uint32_t value) {
    char line[48];
    switch (op) {
    case Op::InPort:
        std::snprintf(line, sizeof line, "in   0x%04x 0x%02x", port, unsigned(value & 0xFF));
        break;
    case Op::InPortw:
        std::snprintf(line, sizeof line, "inw  0x%04x 0x%04x", port, unsigned(value & 0xFFFF));
        break;
    case Op::OutPort:
        std::snprintf(line, sizeof line, "out  0x%04x 0x%02x", port, unsigned(value & 0xFF));
        break;
    default:
        std::snprintf(line, sizeof line, "outd 0x%04x 0x%08x", port, unsigned(value));
        break;
    }
    return line;
}

// A configuration read through VOHW_PciCfg_Read; `reg` counts dwords.
inline std::string Pci(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       std::uint8_t reg, std::uint32_t value) {
    char line[48];
    std::snprintf(line, sizeof line, "pci  %02x:%02x.%x r%u 0x%08x", bus, device, function,
                  unsigned(reg), unsigned(value));
    return line;
}

}  // namespace trace_line
