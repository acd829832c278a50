// Which driver has claimed an I/O port, as the kernel lists the claims in /proc/ioports: one
// range a line, "e000-e01f : name", nested ranges indented two spaces a level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linuxhw {

struct IoRange {
    std::uint32_t first, last;
    int depth;         // leading spaces: deeper ranges lie inside shallower ones
    std::string name;
};

// The ranges of a listing, in its order, and the first line that is not a range (counted from
// 1; 0 when every line is one). A listing that holds such a line is not the kernel's, and tells
// nothing for sure about claims.
struct IoListing {
    std::vector<IoRange> ranges;
    int unreadableLine = 0;
};
IoListing ParseIoports(std::string_view text);

// Ranges that hold claims without being one: bus windows ("PCI Bus 0000:00"), the address
// ranges of a PCI function ("0000:00:1f.3"), under which its driver's claim is nested, and
// the motherboard resources that the PnP core reserves ("pnp 00:05") and leaves open for
// drivers to nest under.
bool IsContainer(std::string_view name);

// The name of the deepest range holding `port` that is a claim; empty when nobody claims it.
std::string ClaimantOf(const std::vector<IoRange>& ranges, std::uint16_t port);

// The PCI function ("0000:03:00.0") whose own I/O range holds `port`, the deepest one; empty
// when the port lies in no function's range.
std::string OwningFunctionOf(const std::vector<IoRange>& ranges, std::uint16_t port);

// A reader without CAP_SYS_ADMIN sees every range as 0000-0000: the listing then tells
// nothing about claims, however few lines it has.
bool AddressesHidden(const std::vector<IoRange>& ranges);

}  // namespace linuxhw
