// What the kernel holds of the ports that the table sends to the port device, read afresh for
// each query: drivers' claims in /proc/ioports, the PCI functions whose I/O ranges hold a port,
// and the drivers that use the Super I/O pairs without a lasting claim (superio_drivers.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace linuxhw {

// Why a port may not be reached; both empty when it may.
struct PortVerdict {
    // Not lifted by forcing: a port that lies in the I/O range of a PCI function that is no
    // SMBus controller belongs to that function, and a query's SMBus transaction there would
    // write into another device's registers.
    std::string always;
    // Lifted by forcing (VIVUZORE_FORCE=1): a driver's claim, a bound Super I/O driver, or
    // claims that cannot be known.
    std::string unlessForced;
};

// The verdict on every port that the table sends to the port device, from the sysfs tree at
// `sysfs` and the listing of claims at `ioports`.
std::map<std::uint16_t, PortVerdict> ReadKernelClaims(const std::string& sysfs,
                                                      const std::string& ioports);

}  // namespace linuxhw
