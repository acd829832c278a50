// The five entry points of a backend's library, defined once for every backend over the
// device that the backend names. The one source file of a backend that exports them says,
// before it includes this header, what the entry points act on:
//
//     namespace {
//     struct ExportedBackend {
//         using Device = ...;          // InPort, InPortw, OutPort, OutPortd and PciCfgRead
//         static Device& Instance();   // the device of this process
//     };
//     }
//
// Only the low bits that the hardware decodes are passed on: 16 bits of a port, 8 bits of a
// byte and of bus, device, function and register number. A write answers 0.
#pragma once

#include <cstdint>
#include <type_traits>

#include "backends/entry_points.h"

static_assert(std::is_same<decltype(ExportedBackend::Instance()), ExportedBackend::Device&>::value,
              "ExportedBackend::Instance() gives the device the entry points act on");

static_assert(std::is_same<decltype(&VOHW_InPort), VOHW_InPort_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_InPortw), VOHW_InPortw_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_OutPort), VOHW_OutPort_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_OutPortd), VOHW_OutPortd_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_PciCfg_Read), VOHW_PciCfg_Read_t>::value, "ABI");

extern "C" {

HwDword HWACCESS_CALL VOHW_InPort(HwDword port) {
    return ExportedBackend::Instance().InPort(static_cast<std::uint16_t>(port));
}

HwDword HWACCESS_CALL VOHW_InPortw(HwDword port) {
    return ExportedBackend::Instance().InPortw(static_cast<std::uint16_t>(port));
}

HwDword HWACCESS_CALL VOHW_OutPort(HwDword port, HwDword byte) {
    ExportedBackend::Instance().OutPort(static_cast<std::uint16_t>(port),
                                        static_cast<std::uint8_t>(byte));
    return 0;
}

HwDword HWACCESS_CALL VOHW_OutPortd(HwDword port, HwDword value) {
    ExportedBackend::Instance().OutPortd(static_cast<std::uint16_t>(port), value);
    return 0;
}

HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword bus, HwDword device, HwDword function,
                                       HwDword reg) {
    return ExportedBackend::Instance().PciCfgRead(
        static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
        static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(reg));
}

}  // extern "C"
