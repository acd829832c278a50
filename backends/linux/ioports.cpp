#include "backends/linux/ioports.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace linuxhw {

namespace {

// The value of each byte as a hexadecimal digit; 16 for a byte that is none.
constexpr auto kHexDigits = [] {
    std::array<std::uint8_t, 256> digits{};
    for (unsigned c = 0; c < 256; ++c)
        digits[c] = c >= '0' && c <= '9'   ? std::uint8_t(c - '0')
                    : c >= 'a' && c <= 'f' ? std::uint8_t(c - 'a' + 10)
                    : c >= 'A' && c <= 'F' ? std::uint8_t(c - 'A' + 10)
                                           : 16;
    return digits;
}();

bool IsHex(char c) { return kHexDigits[static_cast<unsigned char>(c)] < 16; }

// The hexadecimal number at `at`, up to the first byte that is no digit; false when there is no
// digit or the number needs more than 32 bits.
bool ParseHex(const char*& at, const char* end, std::uint32_t& value) {
    const char* const first = at;
    value = 0;
    for (unsigned digit; at < end && (digit = kHexDigits[static_cast<unsigned char>(*at)]) < 16;
         ++at) {
        if (value >> 28) return false;
        value = value << 4 | digit;
    }
    return at != first;
}

// "0000:00:1f.3": domain, bus, device and function in hexadecimal.
bool IsPciFunction(std::string_view name) {
    constexpr std::string_view kShape = "hhhh:hh:hh.h";
    if (name.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (kShape[i] == 'h' ? !IsHex(name[i]) : name[i] != kShape[i]) return false;
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

struct IoRange {
    std::uint32_t first, last;
    int depth;  // leading spaces: deeper ranges lie inside shallower ones
    std::string_view name;
};

// "  e800-e81f : i801_smbus": the kernel indents a nested range by two spaces a level.
bool ParseRange(std::string_view line, IoRange& range) {
    const char* at = line.data();
    const char* const end = at + line.size();
    while (at < end && *at == ' ') ++at;
    range.depth = int(at - line.data());
    if (!ParseHex(at, end, range.first) || at == end || *at++ != '-' ||
        !ParseHex(at, end, range.last) || end - at < 3 || at[0] != ' ' || at[1] != ':' ||
        at[2] != ' ')
        return false;
    range.name = std::string_view(at + 3, std::size_t(end - at - 3));
    return range.first <= range.last;
}

}  // namespace

bool IsContainer(std::string_view name) {
    return StartsWith(name, "PCI Bus ") || StartsWith(name, "pnp ") || IsPciFunction(name);
}

IoListing ScanIoports(std::string_view text, const std::uint16_t* ports, PortHolders* holders,
                      std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) holders[i] = PortHolders{};
    IoListing listing;
    bool allZero = true;
    for (int number = 1; !text.empty(); ++number) {
        const void* newline = std::memchr(text.data(), '\n', text.size());
        const std::size_t end =
            newline ? std::size_t(static_cast<const char*>(newline) - text.data()) : text.size();
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(newline ? end + 1 : end);
        IoRange range;
        if (!ParseRange(line, range)) {
            listing.unreadableLine = number;
            break;
        }
        ++listing.ranges;
        allZero = allZero && range.first == 0 && range.last == 0;
        // Of the ranges holding a port, the first of the deepest counts.
        int kind = -1;  // 0: a claim, 1: a PCI function's range, 2: another container
        for (std::size_t i =
                 std::size_t(std::lower_bound(ports, ports + count, range.first) - ports);
             i < count && ports[i] <= range.last; ++i) {
            if (kind < 0) kind = IsPciFunction(range.name) ? 1 : IsContainer(range.name) ? 2 : 0;
            PortHolders& h = holders[i];
            if (kind == 0 && range.depth > h.claimantDepth) {
                h.claimant = range.name;
                h.claimantDepth = range.depth;
            } else if (kind == 1 && range.depth > h.functionDepth) {
                h.function = range.name;
                h.functionDepth = range.depth;
            }
        }
    }
    listing.addressesHidden = listing.ranges > 0 && allZero;
    return listing;
}

}  // namespace linuxhw
