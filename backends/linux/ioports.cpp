#include "backends/linux/ioports.h"

#include <cctype>
#include <charconv>

namespace linuxhw {

namespace {

bool ParseHex(std::string_view text, std::uint32_t& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    return !text.empty() && error == std::errc() && stop == end;
}

// "0000:00:1f.3": domain, bus, device and function in hexadecimal.
bool IsPciFunction(std::string_view name) {
    constexpr std::string_view kShape = "hhhh:hh:hh.h";
    if (name.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool hex = std::isxdigit(static_cast<unsigned char>(name[i])) != 0;
        if (kShape[i] == 'h' ? !hex : name[i] != kShape[i]) return false;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "  e800-e81f : i801_smbus": the kernel indents a nested range by two spaces a level.
bool ParseRange(std::string_view line, IoRange& range) {
    const std::size_t indent = line.find_first_not_of(' ');
    const std::size_t dash = line.find('-');
    const std::size_t colon = line.find(" : ");
    if (indent == std::string_view::npos || dash == std::string_view::npos ||
        colon == std::string_view::npos || dash < indent || dash > colon)
        return false;
    range = IoRange{0, 0, int(indent), std::string(line.substr(colon + 3))};
    return ParseHex(line.substr(indent, dash - indent), range.first) &&
           ParseHex(line.substr(dash + 1, colon - dash - 1), range.last) &&
           range.first <= range.last;
}

}  // namespace

IoListing ParseIoports(std::string_view text) {
    IoListing listing;
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        IoRange range;
        if (ParseRange(line, range))
            listing.ranges.push_back(std::move(range));
        else if (listing.unreadableLine == 0)
            listing.unreadableLine = number;
    }
    return listing;
}

bool IsContainer(std::string_view name) {
    return StartsWith(name, "PCI Bus ") || StartsWith(name, "pnp ") || IsPciFunction(name);
}

namespace {

// The name of the deepest range holding `port` of those that `counts` takes.
template <class Counts>
std::string DeepestHolding(const std::vector<IoRange>& ranges, std::uint16_t port, Counts counts) {
    const IoRange* deepest = nullptr;
    for (const IoRange& range : ranges)
        if (port >= range.first && port <= range.last && counts(range.name) &&
            (!deepest || range.depth > deepest->depth))
            deepest = &range;
    return deepest ? deepest->name : std::string();
}

}  // namespace

std::string ClaimantOf(const std::vector<IoRange>& ranges, std::uint16_t port) {
    return DeepestHolding(ranges, port, [](const std::string& name) { return !IsContainer(name); });
}

std::string OwningFunctionOf(const std::vector<IoRange>& ranges, std::uint16_t port) {
    return DeepestHolding(ranges, port,
                          [](const std::string& name) { return IsPciFunction(name); });
}

bool AddressesHidden(const std::vector<IoRange>& ranges) {
    if (ranges.empty()) return false;
    for (const IoRange& range : ranges)
        if (range.first != 0 || range.last != 0) return false;
    return true;
}

}  // namespace linuxhw
