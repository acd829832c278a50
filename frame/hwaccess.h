// The five entry points of the hardware-access library VIVUZORE.DLL, bound at attach.
//
// ABI that a real library must match: undecorated __stdcall exports, every argument and
// every result a 32-bit DWORD. Only the low 8 bits of a byte argument or byte result carry
// meaning, and bus, device and function are 8-bit values; register numbers count dwords.
// Each call completes its one access before it returns, so index/data pairs, SMBus
// transactions and configuration address/data pairs are built on call order.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define HWACCESS_CALL __stdcall
#else
#define HWACCESS_CALL
#endif

using HwDword = std::uint32_t;  // DWORD: 32 bits on every target

extern "C" {
typedef HwDword(HWACCESS_CALL* VOHW_InPort_t)(HwDword port);
typedef HwDword(HWACCESS_CALL* VOHW_InPortw_t)(HwDword port);
typedef HwDword(HWACCESS_CALL* VOHW_OutPort_t)(HwDword port, HwDword byte);
typedef HwDword(HWACCESS_CALL* VOHW_OutPortd_t)(HwDword port, HwDword value);
typedef HwDword(HWACCESS_CALL* VOHW_PciCfg_Read_t)(HwDword bus, HwDword device,
                                                   HwDword function, HwDword reg);
}

// The bound entry points, named after them. All five are non-null from a successful attach
// until detach; queries arrive only in that period.
struct HwAccessTable {
    VOHW_InPort_t VOHW_InPort;
    VOHW_InPortw_t VOHW_InPortw;
    VOHW_OutPort_t VOHW_OutPort;
    VOHW_OutPortd_t VOHW_OutPortd;
    VOHW_PciCfg_Read_t VOHW_PciCfg_Read;
};

extern HwAccessTable HwAccess;

// Byte-wide port helpers for the conversations: the low 8 bits are all that count.
inline std::uint8_t InPortByte(std::uint16_t port) {
    return static_cast<std::uint8_t>(HwAccess.VOHW_InPort(port));
}
inline void OutPortByte(std::uint16_t port, std::uint8_t value) {
    HwAccess.VOHW_OutPort(port, value);
}
