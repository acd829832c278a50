// PCI configuration space: 64 dwords per present function, read by bus/device/function/
// register or through configuration mechanism #1 (address latch at 0xCF8, data window at
// 0xCFC-0xCFF).
#include <cctype>
#include <cstdio>
#include <string>

#include "backends/sim/model.h"

namespace sim {

namespace {
constexpr std::uint32_t kEnable = 0x80000000u;
}  // namespace

const PciSpace::Config* PciSpace::Find(std::uint8_t bus, std::uint8_t device,
                                       std::uint8_t function) const {
    if (device > 31 || function > 7) return nullptr;
    auto it = functions_.find(Key(bus, device, function));
    return it == functions_.end() ? nullptr : &it->second;
}

PciSpace::Config& PciSpace::Add(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    return functions_[Key(bus, device, function)];  // a new function starts all zero
}

// Nothing answers for an absent function or a register beyond its space (the 256-byte header,
// or the extended space the board gives): the master aborts and reads all ones.
std::uint32_t PciSpace::ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                  std::uint8_t reg) const {
    const Config* config = Find(bus, device, function);
    if (!config) return kAllOnes<std::uint32_t>;
    return config->Dword(reg);
}

// The host bridge drives the data window only; byte reads of the latch are not decoded.
bool PciSpace::Claims(std::uint16_t port) const { return port >= 0xCFC && port <= 0xCFF; }

// A read in the window returns the bytes of the selected dword at their lane; with the
// enable bit clear no configuration cycle runs and the window reads all ones.
std::uint8_t PciSpace::Read(std::uint16_t port) {
    if (!(address_ & kEnable)) return 0xFF;
    const auto bus = std::uint8_t(address_ >> 16);
    const auto device = std::uint8_t(address_ >> 11 & 0x1F);
    const auto function = std::uint8_t(address_ >> 8 & 0x07);
    const auto reg = std::uint8_t(address_ >> 2 & 0x3F);
    const unsigned lane = port - 0xCFC;
    return std::uint8_t(ReadDword(bus, device, function, reg) >> (8 * lane));
}

// "BB:DD.F" in hexadecimal, as lspci prints it: one or two digits for the bus and the
// device, one for the function, and nothing else, not even a space.
PciLocation ParsePciLocation(const Json& value, const std::string& where) {
    const std::string s = board::String(value, where);
    unsigned fields[3] = {0, 0, 0};
    const char separators[] = {':', '.', '\0'};
    const std::size_t widths[] = {2, 2, 1};
    std::size_t at = 0;
    bool ok = true;
    for (int field = 0; field < 3 && ok; ++field) {
        std::size_t digits = 0;
        while (at < s.size() && std::isxdigit(static_cast<unsigned char>(s[at])) &&
               digits < widths[field]) {
            const char c = char(std::tolower(static_cast<unsigned char>(s[at++])));
            fields[field] = fields[field] * 16 + unsigned(c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
        }
        ok = digits > 0 && (separators[field] ? at < s.size() && s[at++] == separators[field]
                                              : at == s.size());
    }
    if (!ok || fields[1] > 31 || fields[2] > 7)
        board::Fail(where, board::Excerpt(value) +
                               " is not a location bus:device.function such as 00:1f.2");
    return {std::uint8_t(fields[0]), std::uint8_t(fields[1]), std::uint8_t(fields[2])};
}

namespace {

// The whole configuration space as `lspci -xxx` shows it (-xxxx for 4096 bytes): lines of
// sixteen bytes, each "OFFSET: b0 b1 ... b15" in hexadecimal, from offset 0 on.
void ParseConfigLines(const Json& value, const std::string& where, PciSpace::Config& c) {
    board::RequireArray(value, where);
    const std::size_t lines = value.size();
    if (lines != 4 && lines != 16 && lines != 256)
        board::Fail(where, "holds " + std::to_string(lines) +
                               " lines: the space is 64, 256 or 4096 bytes, 16 a line");
    if (lines == 256) c.extended.assign(1024 - c.header.size(), 0);
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const std::string line = board::String(value[i], at);
        unsigned offset = 0;
        int used = 0;
        bool ok = std::sscanf(line.c_str(), "%x:%n", &offset, &used) == 1 && offset == i * 16 &&
                  std::isxdigit(static_cast<unsigned char>(line[0]));
        std::size_t pos = std::size_t(used);
        for (int b = 0; ok && b < 16; ++b) {
            ok = pos + 3 <= line.size() && line[pos] == ' ' &&
                 std::isxdigit(static_cast<unsigned char>(line[pos + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(line[pos + 2]));
            if (!ok) break;
            const unsigned byte = unsigned(std::stoul(line.substr(pos + 1, 2), nullptr, 16));
            const std::size_t at4 = i * 4 + std::size_t(b) / 4;
            std::uint32_t& dword = at4 < c.header.size() ? c.header[at4]
                                                         : c.extended[at4 - c.header.size()];
            dword |= std::uint32_t(byte) << (8 * (b % 4));
            pos += 3;
        }
        if (!ok || pos != line.size()) {
            char expected[8];
            std::snprintf(expected, sizeof expected, lines == 256 ? "%03x" : "%02x",
                          unsigned(i * 16));
            board::Fail(at, board::Quoted(line) + " is not a line of lspci -xxx: " + expected +
                                ": and sixteen bytes such as 86");
        }
    }
}

}  // namespace

// [ { "at": "00:1f.2", "what": "SATA, RAID mode", "vendor": "0x8086", "device": "0x2652",
//     "class": "0x010400", "revision": "0x04", "subsystem_vendor": "0x1A2B",
//     "subsystem": "0x80A6", "config": ["00: 86 80 52 26 ...", ...],
//     "dwords": { "0x10": "0x0000E001" } } ]
// The whole space comes first, then the identification members, then the dwords.
void ParsePciFunctions(const Json& value, const std::string& where, PciSpace& pci) {
    board::RequireArray(value, where);
    std::vector<PciLocation> seen;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Json& f = value[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        board::Members(f, at,
                       {"at", "what", "vendor", "device", "class", "revision",
                        "subsystem_vendor", "subsystem", "config", "dwords"});
        if (f.contains("what")) board::String(f["what"], at + ".what");
        if (!f.contains("at")) board::Fail(at + ".at", "missing");
        // A saved board may know a function only by what a probe read of it.
        if (f.contains("vendor") != f.contains("device"))
            board::Fail(at + (f.contains("vendor") ? ".device" : ".vendor"),
                        "missing: vendor and device go together");
        const PciLocation loc = ParsePciLocation(f["at"], at + ".at");
        for (const PciLocation& s : seen)
            if (s.bus == loc.bus && s.device == loc.device && s.function == loc.function)
                board::Fail(at + ".at", "a second function at " + board::Excerpt(f["at"]));
        seen.push_back(loc);

        PciSpace::Config& c = pci.Add(loc.bus, loc.device, loc.function);
        if (f.contains("config")) ParseConfigLines(f["config"], at + ".config", c);
        auto num = [&](const char* name, std::uint32_t max) -> std::uint32_t {
            return f.contains(name) ? board::Number(f[name], at + "." + name, max) : 0;
        };
        const auto given = [&f](const char* one, const char* other) {
            return f.contains(one) || f.contains(other);
        };
        if (given("vendor", "device"))
            c.header[0] = num("vendor", 0xFFFF) | num("device", 0xFFFF) << 16;
        if (given("class", "revision"))
            c.header[2] = num("class", 0xFFFFFF) << 8 | num("revision", 0xFF);
        if (given("subsystem_vendor", "subsystem"))
            c.header[11] = num("subsystem_vendor", 0xFFFF) | num("subsystem", 0xFFFF) << 16;

        if (f.contains("dwords")) {
            const Json& dwords = f["dwords"];
            const std::string dat = at + ".dwords";
            if (!dwords.is_object()) board::Fail(dat, "expected an object of dwords by offset");
            for (const board::NumberedMember& dword :
                 board::NumberedMembers(dwords, dat, 0xFC, "offset")) {
                const std::string dwordAt = board::Member(dat, dword.key);
                if (dword.number % 4) board::Fail(dwordAt, "a dword offset is a multiple of 4");
                c.header[dword.number / 4] = board::Number(*dword.value, dwordAt, 0xFFFFFFFFu);
            }
        }
    }

    // Bit 7 of the header type marks function 0 of a device that has further functions.
    for (const PciLocation& s : seen) {
        if (s.function == 0) continue;
        if (pci.Find(s.bus, s.device, 0)) pci.Add(s.bus, s.device, 0).header[3] |= 0x00800000u;
    }
}

}  // namespace sim
