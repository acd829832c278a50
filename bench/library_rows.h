// The Linux hardware library's own rows: what a call of it costs in its own instructions, beside
// the module's rows. The library answers from a fake desktop in a temporary folder (a sysfs tree
// of a dozen PCI functions, platform drivers and modules, a stand-in port file and the claims
// listing that root reads on such a machine), so what the kernel does below it is left out:
// docs/performance.md gives the kernel's own cost of the same reads, measured on a real kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/linux/hardware.h"
#include "tests/linux/fake_machine.h"

namespace library_rows {

// /proc/ioports of a desktop, as root reads it: legacy devices, the ACPI blocks under their PnP
// reservation, bus windows and the functions' ranges with their drivers' claims nested in them.
inline constexpr char kDesktopIoports[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0040-0043 : timer0\n"
    "  0050-0053 : timer1\n"
    "  0060-0060 : keyboard\n"
    "  0064-0064 : keyboard\n"
    "  0070-0077 : rtc0\n"
    "  0080-008f : dma page reg\n"
    "  00a0-00a1 : pic2\n"
    "  00c0-00df : dma2\n"
    "  00f0-00ff : fpu\n"
    "  0290-029f : pnp 00:04\n"
    "  03f8-03ff : serial\n"
    "  0400-047f : pnp 00:05\n"
    "    0400-0403 : ACPI PM1a_EVT_BLK\n"
    "    0404-0405 : ACPI PM1a_CNT_BLK\n"
    "    0408-040b : ACPI PM_TMR\n"
    "    0420-042f : ACPI GPE0_BLK\n"
    "    0450-0450 : ACPI PM2_CNT_BLK\n"
    "  0500-057f : pnp 00:05\n"
    "  0680-069f : pnp 00:02\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  164e-164f : pnp 00:02\n"
    "  d000-dfff : PCI Bus 0000:02\n"
    "    d000-d0ff : 0000:02:00.0\n"
    "      d000-d0ff : r8169\n"
    "  e000-efff : PCI Bus 0000:01\n"
    "    e000-e07f : 0000:01:00.0\n"
    "  f000-f03f : 0000:00:02.0\n"
    "  f040-f05f : 0000:00:1f.4\n"
    "    f040-f05f : i801_smbus\n"
    "  f060-f07f : 0000:00:17.0\n"
    "    f060-f07f : ahci\n"
    "  f080-f083 : 0000:00:17.0\n"
    "    f080-f083 : ahci\n"
    "  f090-f097 : 0000:00:17.0\n"
    "    f090-f097 : ahci\n"
    "  ffff-ffff : pnp 00:02\n"
    "    ffff-ffff : pnp 00:02\n"
    "      ffff-ffff : pnp 00:02\n";

inline const std::vector<fixture::PciFunction> kDesktopFunctions = {
    {"00:00.0", 0x8086, 0x3E30, 0x06000007},  // host bridge
    {"00:02.0", 0x8086, 0x3E98, 0x03000002},  // graphics
    {"00:14.0", 0x8086, 0xA36D, 0x0C033010},  // USB
    {"00:16.0", 0x8086, 0xA360, 0x07800010},  // management engine
    {"00:17.0", 0x8086, 0xA352, 0x01060110},  // SATA in AHCI mode
    {"00:1c.0", 0x8086, 0xA338, 0x060400F0},  // root port
    {"00:1f.0", 0x8086, 0xA305, 0x06010010},  // LPC bridge
    {"00:1f.2", 0x8086, 0xA368, 0x05800010},  // power management
    {"00:1f.3", 0x8086, 0xA348, 0x04030010},  // audio
    {"00:1f.4", 0x8086, 0xA323, 0x0C050010},  // SMBus
    {"01:00.0", 0x10DE, 0x1C82, 0x030000A1},  // a graphics card
    {"02:00.0", 0x10EC, 0x8168, 0x02000015},  // Ethernet
};

// The platform drivers such a desktop registers, none of them a Super I/O driver, and the
// modules it has loaded.
inline const char* const kDesktopPlatformDrivers[] = {
    "serial8250", "i8042", "alarmtimer", "reg-dummy", "intel_pmc_core", "eeepc", "efi-framebuffer",
    "acpi-fan", "intel_rapl_msr", "coretemp", "iTCO_wdt", "pcspkr", "intel-spi", "gpio-keys",
};
inline const char* const kDesktopModules[] = {
    "i2c_i801", "ahci", "snd_hda_intel", "r8169", "coretemp", "iTCO_wdt", "nvidia", "usbcore",
};

// One call or a few, repeated for each count; `calls` of them make the row's unit.
struct Row {
    const char* label;
    const char* what;
    int portAccesses, configReads;  // of one unit
    bool traced;
    int calls;
    void (*ask)(linuxhw::Hardware& hw);
};

inline void ReadClassOf1f2(linuxhw::Hardware& hw) { hw.PciCfgRead(0, 31, 2, 2); }
inline void ReadAbsent(linuxhw::Hardware& hw) { hw.PciCfgRead(0, 5, 0, 0); }
inline void SuperIoRegister(linuxhw::Hardware& hw) {  // an index written, its data read
    hw.OutPort(0x2E, 0x20);
    hw.InPort(0x2F);
}
inline void ClassOf1f2ThroughMechanism1(linuxhw::Hardware& hw) {
    hw.OutPortd(0xCF8, 0x80000000u | 31 << 11 | 2 << 8 | 0x08);
    hw.InPortw(0xCFE);
}
inline void BeginQuery(linuxhw::Hardware& hw) {
    hw.BeginQuery();
    hw.OutPort(0x2E, 0x87);
}
// The same after a driver came or went: the listing reads otherwise, so it is scanned again.
inline fixture::FakeMachine* gDesktop;
inline void BeginQueryAfterAChange(linuxhw::Hardware& hw) {
    static bool serial;  // the listing alternates between the desktop's and one without serial
    std::string listing = kDesktopIoports;
    if ((serial = !serial)) listing.erase(listing.find("  03f8-03ff : serial\n"), 21);
    gDesktop->SetIoports(listing);  // outside the library's calls: not counted
    BeginQuery(hw);
}

inline const Row kRows[] = {
    {"linux: configuration read", "VOHW_PciCfg_Read 00:1f.2 r2", 0, 1, false, 1, ReadClassOf1f2},
    {"linux: configuration read, absent function", "VOHW_PciCfg_Read 00:05.0 r0", 0, 1, false, 1,
     ReadAbsent},
    {"linux: port access", "VOHW_OutPort 0x2E, VOHW_InPort 0x2F", 2, 0, false, 2,
     SuperIoRegister},
    {"linux: port access through mechanism #1", "VOHW_OutPortd 0xCF8, VOHW_InPortw 0xCFE", 2, 0,
     false, 2, ClassOf1f2ThroughMechanism1},
    {"linux: begin of a query", "VOHW_BeginQuery, then the first port access", 1, 0, false, 1,
     BeginQuery},
    {"linux: begin of a query, the listing changed", "VOHW_BeginQuery, then the first port access",
     1, 0, false, 1, BeginQueryAfterAChange},
    {"linux: configuration read, traced", "VOHW_PciCfg_Read 00:1f.2 r2", 0, 1, true, 1,
     ReadClassOf1f2},
    {"linux: port access, traced", "VOHW_OutPort 0x2E, VOHW_InPort 0x2F", 2, 0, true, 2,
     SuperIoRegister},
};

inline constexpr char kBoard[] = "fake desktop";

// The fake desktop, and the library over it twice: without a trace and with one.
class Desktop {
public:
    Desktop() : machine_(kDesktopFunctions, kDesktopIoports) {
        gDesktop = &machine_;
        for (const char* driver : kDesktopPlatformDrivers) machine_.PlatformDriver(driver);
        for (const char* module : kDesktopModules) machine_.Module(module);
        linuxhw::Settings settings;
        settings.sysfs = machine_.Sysfs();
        settings.portDevice = machine_.PortFile();
        settings.ioports = machine_.Ioports();
        quiet_ = std::make_unique<linuxhw::Hardware>(settings);
        settings.trace = machine_.Trace();
        traced_ = std::make_unique<linuxhw::Hardware>(settings);
    }
    linuxhw::Hardware& For(const Row& row) { return row.traced ? *traced_ : *quiet_; }

private:
    fixture::FakeMachine machine_;
    std::unique_ptr<linuxhw::Hardware> quiet_, traced_;
};

}  // namespace library_rows
