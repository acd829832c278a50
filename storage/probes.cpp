// Controller-mode probes: the mode a storage controller runs in shows in the sub-class field
// of its class-code register, which firmware rewrites when the user switches the controller
// between IDE, RAID and AHCI. The probes read it live, at a fixed location, and never look
// at who answers there.
#include "base/hwaccess.h"
#include "storage/storage.h"

namespace {

constexpr HwDword kClassCodeRegister = 2;  // byte offset 0x08: revision ID and class code

}  // namespace

int ProbeClassBits(const ClassProbe& probe) {
    const std::uint32_t value = HwAccess.VOHW_PciCfg_Read(probe.bus, probe.device,
                                                          probe.function, kClassCodeRegister);
    // All ones carries every mask bit, but it means nobody answered.
    return value != kAllOnes<std::uint32_t> && (value & probe.mask) == probe.mask ? 1 : 0;
}
