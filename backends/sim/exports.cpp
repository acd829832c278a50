// The five entry points. Only the low bits that the hardware decodes are used: 16 bits of a
// port, 8 bits of a byte and of bus, device, function and register number.
#include "backends/entry_points.h"

#include <type_traits>

#include "backends/sim/sim.h"

static_assert(std::is_same<decltype(&VOHW_InPort), VOHW_InPort_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_InPortw), VOHW_InPortw_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_OutPort), VOHW_OutPort_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_OutPortd), VOHW_OutPortd_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_PciCfg_Read), VOHW_PciCfg_Read_t>::value, "ABI");

extern "C" {

HwDword HWACCESS_CALL VOHW_InPort(HwDword port) {
    return sim::Installed().InPort(static_cast<std::uint16_t>(port));
}

HwDword HWACCESS_CALL VOHW_InPortw(HwDword port) {
    return sim::Installed().InPortw(static_cast<std::uint16_t>(port));
}

HwDword HWACCESS_CALL VOHW_OutPort(HwDword port, HwDword byte) {
    sim::Installed().OutPort(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(byte));
    return 0;
}

HwDword HWACCESS_CALL VOHW_OutPortd(HwDword port, HwDword value) {
    sim::Installed().OutPortd(static_cast<std::uint16_t>(port), value);
    return 0;
}

HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword bus, HwDword device, HwDword function,
                                       HwDword reg) {
    return sim::Installed().PciCfgRead(
        static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
        static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(reg));
}

}  // extern "C"
