// Which driver has claimed an I/O port, as the kernel lists the claims in /proc/ioports: one
// range a line, "e000-e01f : name", nested ranges indented two spaces a level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace linuxhw {

// Who holds one port in a listing; the names lie in the listing's text.
struct PortHolders {
    // The deepest range holding the port that is a claim; empty when nobody claims it.
    std::string_view claimant;
    // The PCI function ("0000:03:00.0") whose own I/O range holds the port, the deepest one;
    // empty when the port lies in no function's range.
    std::string_view function;
    int claimantDepth = -1, functionDepth = -1;  // leading spaces of their lines
};

// What a listing says beside. A listing that holds a line that is no range is not the kernel's,
// and tells nothing for sure about claims; nor does one that a reader without CAP_SYS_ADMIN
// sees, every range as 0000-0000, however few lines it has.
struct IoListing {
    int ranges = 0;          // up to the first line that is no range
    int unreadableLine = 0;  // that line, counted from 1; 0 when every line is a range
    bool addressesHidden = false;
};

// One pass over the listing `text` for the `count` ports at `ports`, in ascending order, each
// one's holders into `holders`; it stops at the first line that is no range.
IoListing ScanIoports(std::string_view text, const std::uint16_t* ports, PortHolders* holders,
                      std::size_t count);

// Ranges that hold claims without being one: bus windows ("PCI Bus 0000:00"), the address
// ranges of a PCI function ("0000:00:1f.3"), under which its driver's claim is nested, and
// the motherboard resources that the PnP core reserves ("pnp 00:05") and leaves open for
// drivers to nest under.
bool IsContainer(std::string_view name);

}  // namespace linuxhw
