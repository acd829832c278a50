// The hardware-access library's five entry points as the module holds them: bound at attach,
// called by every conversation.
#pragma once

#include <cstdint>

#include "backends/entry_points.h"

// The bound entry points, named after them. All five are non-null from a successful attach
// until detach; queries arrive only in that period. Owned by the frame.
struct HwAccessTable {
    VOHW_InPort_t VOHW_InPort;
    VOHW_InPortw_t VOHW_InPortw;
    VOHW_OutPort_t VOHW_OutPort;
    VOHW_OutPortd_t VOHW_OutPortd;
    VOHW_PciCfg_Read_t VOHW_PciCfg_Read;
};

extern HwAccessTable HwAccess;

// The table bound straight to a backend type (backends/entry_points.h), as a program that
// links its backend binds it without a loader.
template <class Backend>
constexpr HwAccessTable BoundTo() {
    return {Backend::VOHW_InPort, Backend::VOHW_InPortw, Backend::VOHW_OutPort,
            Backend::VOHW_OutPortd, Backend::VOHW_PciCfg_Read};
}

// Byte-wide port helpers for the conversations: the low 8 bits are all that count.
inline std::uint8_t InPortByte(std::uint16_t port) {
    return static_cast<std::uint8_t>(HwAccess.VOHW_InPort(port));
}
inline void OutPortByte(std::uint16_t port, std::uint8_t value) {
    HwAccess.VOHW_OutPort(port, value);
}
