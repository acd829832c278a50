// One line per access, the same for every backend that writes an access trace, e.g.
// "out  0x002e 0x87", "in   0x002f 0x87", "inw  0x0cfe 0x0180", "outd 0x0cf8 0x80000008",
// "pci  00:1f.2 r2 0x01040000". A host reads the lines a query added to the trace file. An
// access that the library refused is followed on its line by "  refused: REASON".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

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

// What follows an access on the line of one that was refused.
inline constexpr char kRefused[] = "  refused: ";

inline std::string WithRefusal(const std::string& line, const std::string& reason) {
    return reason.empty() ? line : line + kRefused + reason;
}

// A line taken apart again: the access, with the refusal's reason when it was refused.
struct Parsed {
    Op op = Op::InPort;
    std::uint16_t port = 0;
    std::uint8_t bus = 0, device = 0, function = 0, reg = 0;
    std::uint32_t value = 0;
    std::string refused;  // empty: not refused
};

// Nullopt for a line of any other shape: only a line as Port or Pci writes it parses.
inline std::optional<Parsed> Parse(const std::string& line) {
    Parsed p;
    const std::size_t mark = line.find(kRefused);
    if (mark != std::string::npos) {
        p.refused = line.substr(mark + sizeof kRefused - 1);
        if (p.refused.empty()) return std::nullopt;
    }
    const std::string access = line.substr(0, mark);
    unsigned a = 0, b = 0, c = 0, r = 0, value = 0;
    if (std::sscanf(access.c_str(), "pci  %2x:%2x.%1x r%3u 0x%8x", &a, &b, &c, &r, &value) == 5) {
        p.op = Op::PciCfgRead;
        p.bus = std::uint8_t(a);
        p.device = std::uint8_t(b);
        p.function = std::uint8_t(c);
        p.reg = std::uint8_t(r);
        p.value = value;
        if (Pci(p.bus, p.device, p.function, p.reg, value) == access) return p;
        return std::nullopt;
    }
    static const std::pair<const char*, Op> kOps[] = {
        {"in", Op::InPort}, {"inw", Op::InPortw}, {"out", Op::OutPort}, {"outd", Op::OutPortd}};
    char op[8] = "";
    if (std::sscanf(access.c_str(), "%7s 0x%4x 0x%8x", op, &a, &value) != 3) return std::nullopt;
    for (const auto& [name, code] : kOps) {
        if (std::strcmp(op, name) != 0) continue;
        p.op = code;
        p.port = std::uint16_t(a);
        p.value = value;
        if (Port(code, p.port, value) == access) return p;
    }
    return std::nullopt;
}

}  // namespace trace_line
