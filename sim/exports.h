// The five entry points of the hardware-access library, as this library defines them. They
// act on the installed machine (sim::Installed). Native tests take their addresses to fill
// the module's table as a loader would.
#pragma once

#include "frame/hwaccess.h"

extern "C" {
HwDword HWACCESS_CALL VOHW_InPort(HwDword port);
HwDword HWACCESS_CALL VOHW_InPortw(HwDword port);
HwDword HWACCESS_CALL VOHW_OutPort(HwDword port, HwDword byte);
HwDword HWACCESS_CALL VOHW_OutPortd(HwDword port, HwDword value);
HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword bus, HwDword device, HwDword function,
                                       HwDword reg);
}
