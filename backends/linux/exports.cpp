// The five entry points, and the refusals for the host, over one Hardware made from the
// environment at the first call.
#include <cstdio>
#include <type_traits>

#include "backends/entry_points.h"
#include "backends/linux/hardware.h"

static_assert(std::is_same<decltype(&VOHW_InPort), VOHW_InPort_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_InPortw), VOHW_InPortw_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_OutPort), VOHW_OutPort_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_OutPortd), VOHW_OutPortd_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_PciCfg_Read), VOHW_PciCfg_Read_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_TakeRefusals), VOHW_TakeRefusals_t>::value, "ABI");

namespace {

struct Library {
    linuxhw::Hardware hardware{linuxhw::PlacesFromEnvironment()};
    Library() {
        if (!hardware.StartProblem().empty())
            std::fprintf(stderr, "libvivuzore.so: %s\n", hardware.StartProblem().c_str());
    }
};

linuxhw::Hardware& Installed() {
    static Library library;
    return library.hardware;
}

}  // namespace

extern "C" {

HwDword HWACCESS_CALL VOHW_InPort(HwDword port) {
    return Installed().InPort(static_cast<std::uint16_t>(port));
}

HwDword HWACCESS_CALL VOHW_InPortw(HwDword port) {
    return Installed().InPortw(static_cast<std::uint16_t>(port));
}

HwDword HWACCESS_CALL VOHW_OutPort(HwDword port, HwDword byte) {
    Installed().OutPort(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(byte));
    return 0;
}

HwDword HWACCESS_CALL VOHW_OutPortd(HwDword port, HwDword value) {
    Installed().OutPortd(static_cast<std::uint16_t>(port), value);
    return 0;
}

HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword bus, HwDword device, HwDword function,
                                       HwDword reg) {
    return Installed().PciCfgRead(
        static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
        static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(reg));
}

HwDword HWACCESS_CALL VOHW_TakeRefusals(char* reason, HwDword size) {
    return Installed().TakeRefusals(reason, size);
}

}  // extern "C"
