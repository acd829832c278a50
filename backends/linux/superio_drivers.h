// Kernel drivers that hold conversations with a Super I/O chip at 0x2E/0x2F or 0x4E/0x4F while
// they are loaded, and take the pair only for each conversation (request_muxed_region), so that
// /proc/ioports shows nothing of them at rest. A query's conversation that falls between two of
// the kernel's accesses moves the chip's index under the driver, or the driver's under the
// query: while one of them is bound, both Super I/O pairs are refused, naming it.
//
// How the list was made: the kernel's sources under drivers/hwmon, drivers/watchdog and
// drivers/gpio were searched for request_muxed_region on a configuration pair (the drivers'
// superio_enter helpers, sch56xx_common's, gpio-winbond's winbond_sio_enter), and each driver
// found is listed by the name it has in sysfs. hwmon: it87, nct6775 (its platform part), nct6683,
// w83627ehf, w83627hf, f71882fg, f71805f, the sch56xx_common users sch5627 and sch5636,
// smsc47m1, smsc47b397, pc87427, vt1211; watchdog: it87_wdt, w83627hf_wdt, f71808e_wdt; gpio:
// gpio-f7188x, gpio-it87, gpio-winbond. Left out: drivers that enter configuration mode only
// while they probe, without a muxed claim, and then use their chip's own I/O range, which they
// claim in /proc/ioports for all to see (sch311x_wdt, dme1737, pc87360); and the Fintek part
// of the 8250 serial driver, which converses only while it configures a Fintek UART, from a
// driver that is bound on every PC.
#pragma once

#include <cstdint>

namespace linuxhw {

// How sysfs shows that a driver is at work.
enum class Presence : std::uint8_t {
    // <sysfs>/bus/platform/drivers/NAME/ holds a link to a device it drives.
    PlatformDevice,
    // <sysfs>/module/NAME/ exists: a module that drives its chip without a platform device
    // (a watchdog or GPIO chip registered from its initialisation), loaded only where its chip
    // answered.
    LoadedModule,
};

struct SuperIoDriver {
    const char* name;  // as sysfs names it
    Presence presence;
};

inline constexpr SuperIoDriver kSuperIoDrivers[] = {
    {"it87", Presence::PlatformDevice},
    {"nct6775", Presence::PlatformDevice},
    {"nct6683", Presence::PlatformDevice},
    {"w83627ehf", Presence::PlatformDevice},
    {"w83627hf", Presence::PlatformDevice},
    {"f71882fg", Presence::PlatformDevice},
    {"f71805f", Presence::PlatformDevice},
    {"sch5627", Presence::PlatformDevice},
    {"sch5636", Presence::PlatformDevice},
    {"smsc47m1", Presence::PlatformDevice},
    {"smsc47b397", Presence::PlatformDevice},
    {"pc87427", Presence::PlatformDevice},
    {"vt1211", Presence::PlatformDevice},
    {"gpio-f7188x", Presence::PlatformDevice},
    {"it87_wdt", Presence::LoadedModule},
    {"w83627hf_wdt", Presence::LoadedModule},
    {"f71808e_wdt", Presence::LoadedModule},
    {"gpio_it87", Presence::LoadedModule},
    {"gpio_winbond", Presence::LoadedModule},
};

}  // namespace linuxhw
