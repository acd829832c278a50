// One line per access, the same for every backend that writes an access trace, e.g.
// "out  0x002e 0x87", "in   0x002f 0x87", "inw  0x0cfe 0x0180", "outd 0x0cf8 0x80000008",
// "pci  00:1f.2 r2 0x01040000". A host reads the lines a query added to the trace file. An
// access that the library refused is followed on its line by "  refused: REASON". Written
// into a buffer of the caller's (WritePort, WritePci), so that a library that traces every
// access neither formats with printf nor allocates for it, or as strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace trace_line {

enum class Op : std::uint8_t { InPort, InPortw, OutPort, OutPortd, PciCfgRead };

// The longest line of an access, with its NUL.
inline constexpr std::size_t kLineSize = 48;

namespace detail {

inline char* Hex(char* at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4) at[i] = "0123456789abcdef"[value & 0xF];
    return at + digits;
}
inline char* Text(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}

}  // namespace detail

// A port access into `line`, NUL-terminated; gives its length. The value is masked to the
// access's width: "out  0x002e 0x87".
inline std::size_t WritePort(char (&line)[kLineSize], Op op, std::uint16_t port,
                             std::uint32_t value) {
    struct Shape {
        const char* name;
        int digits;
    };
    // PciCfgRead has a line of its own (WritePci); given here, it is written as a dword.
    static constexpr Shape kShapes[] = {
        {"in   0x", 2}, {"inw  0x", 4}, {"out  0x", 2}, {"outd 0x", 8}, {"outd 0x", 8}};
    const Shape& shape = kShapes[static_cast<int>(op)];
    char* at = detail::Text(line, shape.name);
    at = detail::Hex(at, port, 4);
    at = detail::Text(at, " 0x");
    at = detail::Hex(at, shape.digits == 8 ? value : value & ((1u << 4 * shape.digits) - 1),
                     shape.digits);
    *at = '\0';
    return std::size_t(at - line);
}

// A configuration read through VOHW_PciCfg_Read into `line`, NUL-terminated; gives its length.
// `reg` counts dwords: "pci  00:1f.2 r2 0x01040000".
inline std::size_t WritePci(char (&line)[kLineSize], std::uint8_t bus, std::uint8_t device,
                            std::uint8_t function, std::uint8_t reg, std::uint32_t value) {
    char* at = detail::Text(line, "pci  ");
    at = detail::Hex(at, bus, 2);
    *at++ = ':';
    at = detail::Hex(at, device, 2);
    *at++ = '.';
    at = detail::Hex(at, function, function > 0xF ? 2 : 1);
    at = detail::Text(at, " r");
    if (reg >= 100) *at++ = char('0' + reg / 100);
    if (reg >= 10) *at++ = char('0' + reg / 10 % 10);
    *at++ = char('0' + reg % 10);
    at = detail::Text(at, " 0x");
    at = detail::Hex(at, value, 8);
    *at = '\0';
    return std::size_t(at - line);
}

inline std::string Port(Op op, std::uint16_t port, std::uint32_t value) {
    char line[kLineSize];
    return std::string(line, WritePort(line, op, port, value));
}

inline std::string Pci(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       std::uint8_t reg, std::uint32_t value) {
    char line[kLineSize];
    return std::string(line, WritePci(line, bus, device, function, reg, value));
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
