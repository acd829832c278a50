// The Linux hardware library over a fake machine: PCI configuration space from a sysfs tree,
// mechanism #1 answered from it, the port table, what the kernel holds of the ports (drivers'
// claims, bound Super I/O drivers, PCI functions' ranges), the missing port device, the trace
// file, and the refusals with their reasons.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/hardware.h"
#include "backends/linux/ioports.h"
#include "tests/linux/fake_machine.h"

namespace {

using fixture::FakeMachine;
using fixture::InitialPortByte;

// Places are hexadecimal while the tests pass decimal numbers: 00:1f.2 is read as device 31,
// function 2. Buses 1 and 2 are left empty, and tests below rely on that for reads of absent
// functions.
const std::vector<fixture::PciFunction> kFunctions = {
    {"00:00.0", 0x8086, 0x2580, 0x06000000},
    {"00:1f.2", 0x8086, 0x2652, 0x01040002, {{0x2C, 0x80A61A2B}}},
    {"03:00.0", 0x197B, 0x2363, 0x01060103},  // a SATA controller in AHCI mode
};

// SMBus controllers, in whose I/O ranges the SMBus hosts lie on a machine that lists them.
const fixture::PciFunction kSmbusControllers[] = {
    {"00:1f.3", 0x8086, 0x266A, 0x0C050003},
    {"01:00.0", 0x1039, 0x0016, 0x0C050000},
};

// Points the four paths into the fake machine's folder and leaves the other settings at their
// defaults. Tests that need forcing, a missing file or the process number in the trace change the
// result before they construct the hardware.
linuxhw::Settings SettingsOf(const FakeMachine& m) {
    linuxhw::Settings settings;
    settings.sysfs = m.Sysfs();
    settings.portDevice = m.PortFile();
    settings.ioports = m.Ioports();
    settings.trace = m.Trace();
    return settings;
}

// Taking the refusals also clears them, so a second call reports just what was refused since the
// first. The tests use this to check one step at a time. The buffer holds 255 characters, and a
// longer reason would arrive cut.
std::string TakeReason(linuxhw::Hardware& hw, unsigned* count = nullptr) {
    char reason[256];
    const unsigned n = hw.TakeRefusals(reason, sizeof reason);
    if (count) *count = n;
    return reason;
}

// An absent function is an ordinary answer, not a refusal: it reads all ones and the refusal count
// stays 0.
TEST(LinuxHardware, PresentFunctionsReadFromSysfsAbsentOnesReadAllOnes) {
    FakeMachine m(kFunctions);
    // Domain 1 is out of reach of the entry points: its function is not bus 0's.
    m.Folder().Write("sys/bus/pci/devices/0001:00:00.0/config", std::string(256, '\x11'));
    linuxhw::Hardware hw(SettingsOf(m));
    struct Case {
        std::uint8_t bus, device, function, reg;
        std::uint32_t value;
    } cases[] = {
        {0, 0, 0, 0, 0x25808086},  {0, 31, 2, 2, 0x01040002}, {0, 31, 2, 11, 0x80A61A2B},
        {3, 0, 0, 2, 0x01060103},  {0, 31, 3, 0, 0xFFFFFFFF}, {2, 0, 0, 0, 0xFFFFFFFF},
        {0, 32, 0, 0, 0xFFFFFFFF},  // no device 32: 00:1f.0 must not answer for it
        {0, 0, 0, 64, 0xFFFFFFFF},  // past the 256 bytes of the config file
    };
    // Registers count dwords: register 11 is byte offset 0x2C, where 00:1f.2 holds 0x80A61A2B, and
    // register 64 is offset 256, the first one past the file. Register 0 joins both IDs, device
    // 0x2580 above vendor 0x8086.
    for (const Case& c : cases)
        EXPECT_EQ(hw.PciCfgRead(c.bus, c.device, c.function, c.reg), c.value)
            << int(c.bus) << ":" << int(c.device) << "." << int(c.function) << " r" << int(c.reg);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    unsigned count = 1;
    EXPECT_EQ(TakeReason(hw, &count), "");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m.TraceLines().at(1), "pci  00:1f.2 r2 0x01040002");
}

// A configuration space is at least 256 bytes: a shorter file is no function's, and all ones
// read past its end would be a guess, not a master abort.
TEST(LinuxHardware, AConfigFileThatHoldsNoConfigurationSpaceIsRefused) {
    // Each spoil function damages the configuration file of 03:00.0 in its own way, and the reason
    // expected is the file's path followed by `why`.
    struct Case {
        const char* what;
        void (*spoil)(const FakeMachine& m, const std::string& config);
        const char* why;
    } cases[] = {
        {"10 bytes", [](const FakeMachine& m, const std::string&) {
             m.Folder().Write("sys/bus/pci/devices/0000:03:00.0/config", std::string(10, '\1'));
         }, ": config holds 10 bytes"},
        {"empty", [](const FakeMachine& m, const std::string&) {
             m.Folder().Write("sys/bus/pci/devices/0000:03:00.0/config", "");
         }, ": config holds 0 bytes"},
        {"a folder", [](const FakeMachine&, const std::string& config) {
             // The file has to go first, since a folder cannot be created over it. Linux lets a
             // folder be opened for reading, so a successful open alone does not show that a file
             // is there.
             std::filesystem::remove(config);
             std::filesystem::create_directory(config);
         }, ": not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m(kFunctions);
        const std::string config = m.Sysfs() + "/bus/pci/devices/0000:03:00.0/config";
        c.spoil(m, config);
        // Constructed after the damage, so the library meets the spoiled file the first time it
        // looks.
        linuxhw::Hardware hw(SettingsOf(m));
        // The value is the same as for an absent function; the refusal checked next is what tells
        // the two apart.
        EXPECT_EQ(hw.PciCfgRead(3, 0, 0, 0), 0xFFFFFFFFu);
        unsigned count = 0;
        EXPECT_EQ(TakeReason(hw, &count), "PCI: " + config + c.why);
        EXPECT_EQ(count, 1u);
    }
}

TEST(LinuxHardware, AReadOfAConfigFileThatShrankSinceItWasOpenedIsRefused) {
    FakeMachine m(kFunctions);
    linuxhw::Hardware hw(SettingsOf(m));
    // This read has to come before the file shrinks. Without it the library would meet a 10-byte
    // file at its first look, which is the case of the test above.
    EXPECT_EQ(hw.PciCfgRead(3, 0, 0, 0), 0x2363197Bu);  // opened at its full size
    const std::string config = m.Sysfs() + "/bus/pci/devices/0000:03:00.0/config";
    std::filesystem::resize_file(config, 10);
    // Register 2 covers bytes 8 to 11, and a file of 10 bytes ends after byte 9.
    EXPECT_EQ(hw.PciCfgRead(3, 0, 0, 2), 0xFFFFFFFFu);  // 2 of its 4 bytes are left
    // rfind with position 0 matches at the start or not at all, so this tests a prefix and leaves
    // the rest of the reason open.
    EXPECT_EQ(TakeReason(hw).rfind("PCI: " + config + ": offset 0x8 ", 0), 0u);
}

TEST(LinuxHardware, MechanismOneIsAnsweredFromSysfsAndNeverReachesThePorts) {
    FakeMachine m(kFunctions);
    linuxhw::Hardware hw(SettingsOf(m));
    // Bus in bits 16-23, device in bits 11-15, function in bits 8-10, byte offset below:
    // 0x80000000 + 0xF800 + 0x200 + 0x08 = 0x8000FA08, the value the trace shows further down.
    const std::uint32_t classAt1f2 = 0x80000000u | 31 << 11 | 2 << 8 | 0x08;
    hw.OutPortd(0xCF8, classAt1f2);
    // The dword 0x01040002 appears at 0xCFC to 0xCFF with its lowest byte first, so the word at
    // 0xCFE is 0x0104, the byte there 0x04 and the one at 0xCFF 0x01.
    EXPECT_EQ(hw.InPortw(0xCFE), 0x0104);  // upper half: sub-class and base class
    EXPECT_EQ(hw.InPort(0xCFE), 0x04);  // each byte at its own lane
    EXPECT_EQ(hw.InPort(0xCFF), 0x01);
    hw.OutPortd(0xCF8, 0x80000000u | 3 << 16 | 0x08);  // 03:00.0
    EXPECT_EQ(hw.InPortw(0xCFE), 0x0106);
    hw.OutPortd(0xCF8, 0x80000000u | 1 << 16 | 0x08);  // 01:00.0, absent
    EXPECT_EQ(hw.InPortw(0xCFE), 0xFFFF);
    // Leaves 0x0000FA08, which still names a function that exists. All ones must therefore come
    // from the cleared bit and not from an absent function.
    hw.OutPortd(0xCF8, classAt1f2 & ~0x80000000u);  // enable bit clear: no cycle
    EXPECT_EQ(hw.InPortw(0xCFE), 0xFFFF);
    EXPECT_EQ(hw.InPort(0xCFF), 0xFF);

    // An address write passed on to the port file would have changed bytes from 0xCF8 on. The
    // trace still lists these accesses as port accesses, although sysfs answers them.
    EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{});
    unsigned count = 1;
    TakeReason(hw, &count);
    EXPECT_EQ(count, 0u);
    const std::vector<std::string> lines = m.TraceLines();
    EXPECT_EQ(lines.at(0), "outd 0x0cf8 0x8000fa08");
    EXPECT_EQ(lines.at(1), "inw  0x0cfe 0x0104");
}

TEST(LinuxHardware, PortsOfTheTableReachThePortDevice) {
    FakeMachine m(kFunctions);
    linuxhw::Hardware hw(SettingsOf(m));
    // The four values differ from the bytes the file starts with at those ports (0x2E starts as
    // 0x45, for instance). ChangedPorts could not see a write that repeats the starting byte.
    hw.OutPort(0x2E, 0x87);
    hw.OutPort(0x4F, 0x55);
    hw.OutPort(0xE803, 0x58);
    hw.OutPort(0xE608, 0x71);
    EXPECT_EQ(hw.InPort(0x2E), 0x87);  // the file keeps what was written
    EXPECT_EQ(hw.InPort(0xE605), InitialPortByte(0xE605));
    // A word read takes the lower port as its low byte. The starting bytes are 0x11 at 0xE602 and
    // 0x18 at 0xE603, so the word is 0x1811.
    EXPECT_EQ(hw.InPortw(0xE602), InitialPortByte(0xE602) | InitialPortByte(0xE603) << 8);
    // Listed in ascending order, as ChangedPorts walks the file, not in the order of the writes.
    EXPECT_EQ(m.ChangedPorts(), (std::vector<unsigned>{0x2E, 0x4F, 0xE608, 0xE803}));
    unsigned count = 1;
    TakeReason(hw, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m.TraceLines().at(0), "out  0x002e 0x87");
}

// An access wider than a byte is judged over the ports it spans, and the reason names the first
// one that fails. A word read at 0x2F covers 0x2F and 0x30 and is refused for 0x30. Nothing of
// such an access is carried out: the dword write at 0x2E leaves 0x2E and 0x2F untouched as well.
TEST(LinuxHardware, EveryOtherAccessIsRefusedWithItsReasonAndTouchesNothing) {
    struct Case {
        const char* what;
        void (*access)(linuxhw::Hardware&);
        const char* traceLine;
        const char* reason;
    } cases[] = {
        {"a port no query uses",
         [](linuxhw::Hardware& hw) { EXPECT_EQ(hw.InPort(0x80), 0xFF); },
         "in   0x0080 0xff", "port 0x80: no query uses this port"},
        {"a write to it", [](linuxhw::Hardware& hw) { hw.OutPort(0x80, 0x12); },
         "out  0x0080 0x12", "port 0x80: no query uses this port"},
        {"the reset control register beside the address",
         [](linuxhw::Hardware& hw) { hw.OutPort(0xCF9, 0x06); }, "out  0x0cf9 0x06",
         "port 0xCF9: no query uses this port"},
        {"a byte at the configuration address",
         [](linuxhw::Hardware& hw) { EXPECT_EQ(hw.InPort(0xCF8), 0xFF); }, "in   0x0cf8 0xff",
         "port 0xCF8: only a dword write reaches the configuration address"},
        {"a configuration write", [](linuxhw::Hardware& hw) { hw.OutPort(0xCFE, 0x00); },
         "out  0x0cfe 0x00", "port 0xCFE: configuration space is never written"},
        {"a word configuration write",
         [](linuxhw::Hardware& hw) { hw.OutPortd(0xCFE, 0x12345678); },
         "outd 0x0cfe 0x12345678", "port 0xD00: no query uses this port"},
        {"the lower half of the data window, which no query reads",
         [](linuxhw::Hardware& hw) { EXPECT_EQ(hw.InPortw(0xCFC), 0xFFFF); },
         "inw  0x0cfc 0xffff", "port 0xCFC: no query uses this port"},
        {"a word read running out of the window",
         [](linuxhw::Hardware& hw) { EXPECT_EQ(hw.InPortw(0xCFF), 0xFFFF); },
         "inw  0x0cff 0xffff", "port 0xD00: no query uses this port"},
        {"a word read running out of a Super I/O pair",
         [](linuxhw::Hardware& hw) { EXPECT_EQ(hw.InPortw(0x2F), 0xFFFF); },
         "inw  0x002f 0xffff", "port 0x30: no query uses this port"},
        {"a dword write over the primary pair",
         [](linuxhw::Hardware& hw) { hw.OutPortd(0x2E, 0x01020304); },
         "outd 0x002e 0x01020304", "port 0x30: no query uses this port"},
        {"the SMBus register no layout uses",
         [](linuxhw::Hardware& hw) { EXPECT_EQ(hw.InPort(0xE801), 0xFF); },
         "in   0xe801 0xff", "port 0xE801: no query uses this port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each case, so that the count, the changed ports and the trace belong
        // to this one access.
        FakeMachine m(kFunctions);
        linuxhw::Hardware hw(SettingsOf(m));
        c.access(hw);
        unsigned count = 0;
        EXPECT_EQ(TakeReason(hw, &count), c.reason);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{});
        // Comparing the whole list also shows that the refused access left one line and no more.
        // The line carries the value written or, for a read, the all ones that were returned.
        EXPECT_EQ(m.TraceLines(),
                  std::vector<std::string>{std::string(c.traceLine) + "  refused: " + c.reason});
    }
}

// Two spaces of indentation put a range inside the one above it. The four ports of interest differ
// in what holds them: 0x2E a PnP reservation alone, 0x4E a driver inside one, 0xE600 a PCI
// function alone, 0xE800 a driver inside a function's range. The Ioports tests count these 11
// lines, so a change here changes their numbers.
constexpr char kClaimedListing[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  002e-002f : pnp 00:01\n"
    "  004e-004f : pnp 00:02\n"
    "    004e-004f : w83627hf\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  e000-efff : PCI Bus 0000:01\n"
    "    e600-e60f : 0000:01:00.0\n"
    "  e800-e81f : 0000:00:1f.3\n"
    "    e800-e81f : i801_smbus\n";

TEST(LinuxHardware, PortsThatADriverClaimedAreRefusedNamingItUnlessForced) {
    FakeMachine m(kFunctions, kClaimedListing);
    // Without these two functions in sysfs, the owners of 0xE600 and 0xE800 would have no readable
    // class, and the writes would be refused for that instead.
    for (const fixture::PciFunction& f : kSmbusControllers) m.Add(f);
    {
        linuxhw::Hardware hw(SettingsOf(m));
        hw.OutPort(0xE800, 0xFF);
        unsigned count = 0;
        EXPECT_EQ(TakeReason(hw, &count), "port 0xE800: claimed by i801_smbus");
        EXPECT_EQ(count, 1u);
        hw.OutPort(0x4E, 0x87);
        EXPECT_EQ(TakeReason(hw), "port 0x4E: claimed by w83627hf");
        // Bus windows, a function's own ranges, PnP reservations and the kernel's claim of
        // the configuration ports hold no driver in the way.
        hw.OutPort(0x2E, 0x87);
        hw.OutPort(0xE600, 0x1E);
        hw.OutPortd(0xCF8, 0x80000000u);
        // Address 0x80000000 selects register 0 of 00:00.0, whose upper half is the device ID
        // 0x2580. The listing's "PCI conf1" claim does not matter here, because the answer comes
        // from sysfs.
        EXPECT_EQ(hw.InPortw(0xCFE), 0x2580);
        EXPECT_EQ(TakeReason(hw, &count), "");
        EXPECT_EQ(count, 0u);
        // The refused writes to 0xE800 and 0x4E are missing from the list, so they did not reach
        // the file.
        EXPECT_EQ(m.ChangedPorts(), (std::vector<unsigned>{0x2E, 0xE600}));
    }
    linuxhw::Settings forced = SettingsOf(m);
    forced.force = true;
    // A second instance over the same machine. The port file keeps what the first one wrote, which
    // is why the last check still lists 0x2E and 0xE600 next to 0xE800.
    linuxhw::Hardware hw(forced);
    hw.OutPort(0xE800, 0xFF);
    hw.OutPort(0x80, 0x01);  // forcing lifts driver claims, never the table
    EXPECT_EQ(TakeReason(hw), "port 0x80: no query uses this port");
    EXPECT_EQ(m.ChangedPorts(), (std::vector<unsigned>{0x2E, 0xE600, 0xE800}));
}

// When the listing cannot tell who holds a port, the library refuses the port instead of taking it
// for free. Each listing here fails in a different way, and forcing must lift the refusal in each
// case.
TEST(LinuxHardware, UnknownClaimsRefuseDevicePortsUnlessForced) {
    // A line is 28 bytes, so the loop stops at 2,341 lines or 65,548 bytes, just over the 65,536
    // named in the reason. The string must stay unchanged afterwards, because a case below keeps a
    // pointer to its text.
    std::string longest;  // more lines than a machine's I/O space holds ranges
    while (longest.size() <= 65536) longest += "0000-0cf7 : PCI Bus 0000:00\n";
    struct Case {
        const char* what;
        const char* listing;  // null: no listing file
        const char* reason;
    } cases[] = {
        {"listing hidden from this user",
         "0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n0000-0000 : PCI conf1\n",
         "port 0x2E: IOPORTS: addresses hidden from this user, so driver claims are unknown"},
        {"one hidden line", "0000-0000 : PCI Bus 0000:00\n",
         "port 0x2E: IOPORTS: addresses hidden from this user, so driver claims are unknown"},
        {"no listing", nullptr,
         "port 0x2E: IOPORTS: no such file or directory, so driver claims are unknown"},
        {"an empty listing", "",
         "port 0x2E: IOPORTS lists no range, so driver claims are unknown"},
        {"random bytes", "\x93\xfe\x01\x7f\n\x02\x88",
         "port 0x2E: IOPORTS: line 1 is not a range, so driver claims are unknown"},
        {"a claim indented with a tab", "0000-0cf7 : PCI Bus 0000:00\n\t002e-002f : it87\n",
         "port 0x2E: IOPORTS: line 2 is not a range, so driver claims are unknown"},
        {"a listing longer than the library reads", longest.c_str(),
         "port 0x2E: IOPORTS is longer than 65536 bytes, so driver claims are unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m(kFunctions);
        linuxhw::Settings settings = SettingsOf(m);
        if (c.listing)
            m.SetIoports(c.listing);
        else
            settings.ioports = m.Folder() / "missing";
        std::string reason = c.reason;
        // The reasons are written with IOPORTS (7 letters) in place of the path, which is known
        // only at run time. The path must be settled first, since the case without a listing
        // changes it.
        reason.replace(reason.find("IOPORTS"), 7, settings.ioports);
        {
            linuxhw::Hardware hw(settings);
            hw.OutPort(0x2E, 0x87);
            EXPECT_EQ(TakeReason(hw), reason);
            EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{});
        }
        // Same machine and same unusable listing as in the block above, so forcing is the one
        // difference between the refused write and this one.
        settings.force = true;
        linuxhw::Hardware hw(settings);
        hw.OutPort(0x2E, 0x87);
        EXPECT_EQ(TakeReason(hw), "");
        EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{0x2E});
    }
}

TEST(LinuxHardware, WithoutAPortDeviceEveryPortIsRefusedAndPciStillAnswers) {
    FakeMachine m(kFunctions);
    linuxhw::Settings settings = SettingsOf(m);
    // Names a file that does not exist, so opening the port device fails while sysfs and the
    // listing stay as they were.
    settings.portDevice = m.Folder() / "no-port-device";
    linuxhw::Hardware hw(settings);
    EXPECT_EQ(hw.InPort(0x2F), 0xFF);
    hw.OutPort(0xE800, 0xFF);
    unsigned count = 0;
    // Both accesses are counted, but the text is that of the first, the read of 0x2F.
    EXPECT_EQ(TakeReason(hw, &count),
              "port 0x2F: " + settings.portDevice + ": no such file or directory");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(hw.PciCfgRead(3, 0, 0, 2), 0x01060103u);
    // Mechanism #1 goes through port numbers yet needs no port device, since configuration space
    // is read from sysfs.
    hw.OutPortd(0xCF8, 0x80000000u | 3 << 16 | 0x08);
    EXPECT_EQ(hw.InPortw(0xCFE), 0x0106);
    EXPECT_EQ(TakeReason(hw, &count), "");
    EXPECT_EQ(count, 0u);
}

TEST(LinuxHardware, ReportsTheFirstRefusalOnceCutToTheHostsBuffer) {
    FakeMachine m(kFunctions);
    linuxhw::Hardware hw(SettingsOf(m));
    hw.InPort(0x80);
    hw.InPort(0x81);
    // Room for nine characters and the terminating NUL, exactly the length of "port 0x80".
    char small[10];
    // The number returned counts both refusals, even though the text tells of the first and is
    // cut.
    EXPECT_EQ(hw.TakeRefusals(small, sizeof small), 2u);
    EXPECT_STREQ(small, "port 0x80");
    // A null buffer of size 0 is accepted, and the 0 returned shows that the call before it had
    // cleared the count.
    EXPECT_EQ(hw.TakeRefusals(nullptr, 0), 0u);
}

// With a tree, an absent function reads all ones and no refusal is noted. Without one, nothing is
// known of any function, so the same value comes with a refusal that names the missing folder.
TEST(LinuxHardware, WithoutASysfsTreeEveryPciReadIsRefused) {
    FakeMachine m(kFunctions);
    linuxhw::Settings settings = SettingsOf(m);
    settings.sysfs = m.Folder() / "no-sys";
    linuxhw::Hardware hw(settings);
    EXPECT_EQ(hw.PciCfgRead(0, 0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(TakeReason(hw),
              "PCI: " + settings.sysfs + "/bus/pci/devices: no such file or directory");
}

// The library writes its trace lines without printf; byte for byte as printf wrote them.
TEST(TraceLine, LinesAreWrittenAsPrintfWroteThem) {
    using trace_line::Op;
    // Pairs an operation with the printf format its line must match. `masks` below runs parallel
    // to this array, so a new operation needs an entry in both.
    const std::pair<Op, const char*> ops[] = {{Op::InPort, "in   0x%04x 0x%02x"},
                                              {Op::InPortw, "inw  0x%04x 0x%04x"},
                                              {Op::OutPort, "out  0x%04x 0x%02x"},
                                              {Op::OutPortd, "outd 0x%04x 0x%08x"}};
    const std::uint32_t masks[] = {0xFF, 0xFFFF, 0xFF, 0xFFFFFFFF};
    for (std::size_t i = 0; i < std::size(ops); ++i)
        for (std::uint16_t port : {0x0000, 0x002E, 0x0CFE, 0xE805, 0xFFFF})
            for (std::uint32_t value : {0u, 0x7u, 0x87u, 0xFFFFu, 0x12345678u, 0xFFFFFFFFu}) {
                char expected[64];
                std::snprintf(expected, sizeof expected, ops[i].second, port,
                              unsigned(value & masks[i]));
                // Port is given the unmasked value, so it has to cut it to the operation's width
                // itself: 0x12345678 with InPort must end in 0x78.
                EXPECT_EQ(trace_line::Port(ops[i].first, port, value), expected);
            }
    // The values sit where the number of digits changes: function 15 to 16 goes from one
    // hexadecimal digit to two, and register 9 to 10 and 99 to 100 lengthens the decimal number.
    // Some lie outside what PCI allows, such as device 255, and must still print as printf does.
    for (std::uint8_t bus : {0, 3, 255})
        for (std::uint8_t device : {0, 31, 255})
            for (std::uint8_t function : {0, 7, 15, 16, 255})
                for (std::uint8_t reg : {0, 9, 10, 99, 100, 255}) {
                    char expected[64];
                    std::snprintf(expected, sizeof expected, "pci  %02x:%02x.%x r%u 0x%08x", bus,
                                  device, function, unsigned(reg), 0xA5C30F01u);
                    EXPECT_EQ(trace_line::Pci(bus, device, function, reg, 0xA5C30F01u), expected);
                }
}

TEST(Ioports, TheDeepestClaimHoldingAPortNamesItsDriverAndTheDeepestFunctionOwnsIt) {
    // Adds three ranges to the 11 of the shared listing, which gives the 14 expected below. The
    // last line has no line break and must count all the same. The keyboard's range is indented
    // under a range that does not contain it, and port 0x60 must still find it.
    const std::string text = std::string(kClaimedListing) +
                             "0300-031f : outer\n  0300-0307 : inner\n  0060-0060 : keyboard";
    struct Case {
        std::uint16_t port;
        const char* claimant;
        const char* owner;  // the PCI function whose range holds the port
    } cases[] = {
        {0x0000, "dma1", ""},           {0x001F, "dma1", ""},
        {0x0020, "", ""},               {0x002E, "", ""},
        {0x004F, "w83627hf", ""},       {0x0060, "keyboard", ""},
        {0x0300, "inner", ""},          {0x0310, "outer", ""},
        {0x0CF8, "PCI conf1", ""},      {0xE600, "", "0000:01:00.0"},
        {0xE800, "i801_smbus", "0000:00:1f.3"}, {0xE81F, "i801_smbus", "0000:00:1f.3"},
        {0xE820, "", ""},
    };
    // Gathered in the order of the cases, so that holders[i] answers for cases[i].
    std::vector<std::uint16_t> ports;
    for (const Case& c : cases) ports.push_back(c.port);
    // Sized before the scan, which writes its results through the pointer, one entry for each port
    // asked about.
    std::vector<linuxhw::PortHolders> holders(ports.size());
    const linuxhw::IoListing listing =
        linuxhw::ScanIoports(text, ports.data(), holders.data(), ports.size());
    EXPECT_EQ(listing.ranges, 14);
    EXPECT_EQ(listing.unreadableLine, 0);
    EXPECT_FALSE(listing.addressesHidden);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(holders[i].claimant, cases[i].claimant) << std::hex << cases[i].port;
        EXPECT_EQ(holders[i].function, cases[i].owner) << std::hex << cases[i].port;
    }
}

// The scan goes on past a bad line but remembers the first. After the 11 good lines of the shared
// listing come three bad ones: the line noted is 12, and the range count stays 11, so the reversed
// range is not counted either.
TEST(Ioports, TheFirstLineThatIsNoRangeIsNotedAndHiddenAddressesToo) {
    struct Case {
        std::string text;
        int ranges, unreadableLine;
        bool hidden;
    } cases[] = {
        {std::string(kClaimedListing) + "garbage line\n  zz-10 : bad\n0300-0200 : reversed\n",
         11, 12, false},
        {"0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n", 2, 0, true},
        {"", 0, 0, false},
    };
    for (const Case& c : cases) {
        // With a count of 0 no ports are asked about and both pointers may be null; what remains
        // is the summary of the listing.
        const linuxhw::IoListing listing = linuxhw::ScanIoports(c.text, nullptr, nullptr, 0);
        EXPECT_EQ(listing.ranges, c.ranges) << c.text;
        EXPECT_EQ(listing.unreadableLine, c.unreadableLine) << c.text;
        EXPECT_EQ(listing.addressesHidden, c.hidden) << c.text;
    }
}

// A port in the range of a PCI function that is no SMBus controller belongs to that function's
// own registers: 36 writes of a Q7M480 query once went into a SATA controller's.
TEST(LinuxHardware, SmbusPortsInTheRangeOfAFunctionThatIsNoSmbusControllerAreRefusedEvenForced) {
    // Listings that differ in who owns 0xE800. The function at 03:00.0 is the SATA controller of
    // kFunctions, whose class dword 0x01060103 without its revision byte gives the 0x010601 in the
    // reason. Nothing is at 05:00.0, so its class file is missing.
    struct Case {
        const char* what;
        const char* listing;
        const char* reason;  // of a write to 0xE800; empty: let through
    } cases[] = {
        {"a SATA controller's range", "0d00-ffff : PCI Bus 0000:00\n  e800-e87f : 0000:03:00.0\n",
         "port 0xE800: lies in the I/O range of PCI function 0000:03:00.0 (class 0x010601), "
         "which is no SMBus controller"},
        {"a function sysfs does not show",
         "0d00-ffff : PCI Bus 0000:00\n  e800-e87f : 0000:05:00.0\n",
         "port 0xE800: lies in the I/O range of PCI function 0000:05:00.0, whose class cannot "
         "be read (SYSFS/bus/pci/devices/0000:05:00.0/class: no such file or directory)"},
        {"an SMBus controller's range", "0d00-ffff : PCI Bus 0000:00\n  e800-e81f : 0000:00:1f.3\n",
         ""},
        {"no function's range", "0d00-ffff : PCI Bus 0000:00\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m(kFunctions, c.listing);
        for (const fixture::PciFunction& f : kSmbusControllers) m.Add(f);
        std::string reason = c.reason;
        // SYSFS stands for the fake tree's path, which differs for each machine.
        if (reason.find("SYSFS") != std::string::npos)
            reason.replace(reason.find("SYSFS"), 5, m.Sysfs());
        // The same reason is expected in both rounds: forcing lifts the claims of drivers, but not
        // the ownership of a range by another kind of function.
        for (bool force : {false, true}) {
            linuxhw::Settings settings = SettingsOf(m);
            settings.force = force;
            linuxhw::Hardware hw(settings);
            hw.OutPort(0xE800, 0xFF);
            hw.OutPort(0x2E, 0x87);  // the Super I/O pair is no SMBus host's
            EXPECT_EQ(TakeReason(hw), reason) << "forced " << force;
        }
        // Checked once after both rounds, since both instances write to the same port file. 0x2E
        // is changed in either case, which shows that the refusal stays with the SMBus port.
        EXPECT_EQ(m.ChangedPorts(), reason.empty() ? (std::vector<unsigned>{0x2E, 0xE800})
                                                   : std::vector<unsigned>{0x2E});
    }
}

// Drivers that take a Super I/O pair only for each of their own conversations show in sysfs,
// not in the listing.
TEST(LinuxHardware, SuperIoPortsAreRefusedWhileADriverThatUsesThemIsAtWorkUnlessForced) {
    // The last case removes the folder of platform drivers altogether: not knowing which drivers
    // are bound counts as a refusal, just as an unreadable listing does.
    struct Case {
        const char* what;
        void (*set)(FakeMachine& m);
        const char* reason;  // of a write to 0x2E and one to 0x4F; empty: let through
    } cases[] = {
        {"a bound hardware-monitor driver", [](FakeMachine& m) { m.PlatformDriver("it87"); },
         "port 0x2E: the kernel driver it87 is bound (SYSFS/bus/platform/drivers/it87/it87.656), "
         "which takes the Super I/O ports only for each of its own conversations"},
        {"a loaded watchdog module", [](FakeMachine& m) { m.Module("w83627hf_wdt"); },
         "port 0x2E: the kernel module w83627hf_wdt is loaded (SYSFS/module/w83627hf_wdt), which "
         "takes the Super I/O ports only for each of its own conversations"},
        {"a registered driver with no device",
         [](FakeMachine& m) { m.PlatformDriver("nct6775", false); }, ""},
        {"another platform driver", [](FakeMachine& m) { m.PlatformDriver("serial8250"); }, ""},
        {"a module of another name", [](FakeMachine& m) { m.Module("i2c_i801"); }, ""},
        {"no list of platform drivers",
         [](FakeMachine& m) { std::filesystem::remove_all(m.Sysfs() + "/bus/platform"); },
         "port 0x2E: SYSFS/bus/platform/drivers: no such file or directory, so the drivers that "
         "use the Super I/O ports are unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m(kFunctions);
        // Changes the tree before any instance exists, so both of those below find the driver or
        // module from their first access on.
        c.set(m);
        std::string reason = c.reason;
        if (reason.find("SYSFS") != std::string::npos)
            reason.replace(reason.find("SYSFS"), 5, m.Sysfs());
        {
            linuxhw::Hardware hw(SettingsOf(m));
            hw.OutPort(0x2E, 0x87);
            // 0x4F belongs to the other Super I/O pair. The count of 2 below shows that one driver
            // at work closes both pairs, while the write to 0xE800 adds no refusal.
            hw.OutPort(0x4F, 0x01);
            hw.OutPort(0xE800, 0xFF);  // the SMBus is no business of theirs
            unsigned count = 0;
            EXPECT_EQ(TakeReason(hw, &count), reason);
            EXPECT_EQ(count, reason.empty() ? 0u : 2u);
        }
        linuxhw::Settings forced = SettingsOf(m);
        forced.force = true;
        linuxhw::Hardware hw(forced);
        hw.OutPort(0x2E, 0x87);
        // Forcing covers the bound driver, the loaded module and the missing folder alike.
        EXPECT_EQ(TakeReason(hw), "");
    }
}

// A driver loaded during a long run is seen by the next query, and one unloaded no longer
// stands in the way; within a query what was read at its first access stands.
TEST(LinuxHardware, WhatTheKernelHoldsIsReadAgainForEachQuery) {
    FakeMachine m(kFunctions);
    linuxhw::Hardware hw(SettingsOf(m));
    EXPECT_TRUE(hw.BeginQuery());
    // The first access of the query, at which the state of the kernel is read. The driver and the
    // claim that follow are set up after it on purpose.
    hw.OutPort(0x2E, 0x87);
    m.PlatformDriver("f71882fg");
    m.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n0d00-ffff : PCI Bus 0000:00\n"
                 "  e800-e81f : i2c_piix4\n");
    hw.OutPort(0x2E, 0x87);
    // 0xE800 is touched here for the first time, yet it goes through: the query judges by the
    // listing it has already read, not by the one now on disk.
    hw.OutPort(0xE800, 0xFF);
    EXPECT_EQ(TakeReason(hw), "");
    EXPECT_TRUE(hw.BeginQuery());
    hw.OutPort(0x2E, 0x87);
    hw.OutPort(0xE800, 0xFF);
    unsigned count = 0;
    // Compared as a prefix, because the reason goes on with the path of the driver's link.
    EXPECT_EQ(TakeReason(hw, &count).rfind("port 0x2E: the kernel driver f71882fg is bound", 0),
              0u);
    // One refusal for the bound driver at 0x2E and one for the i2c_piix4 claim at 0xE800.
    EXPECT_EQ(count, 2u);
    std::filesystem::remove_all(m.Sysfs() + "/bus/platform/drivers/f71882fg");
    m.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n");
    EXPECT_TRUE(hw.BeginQuery());
    hw.OutPort(0x2E, 0x87);
    hw.OutPort(0xE800, 0xFF);
    EXPECT_EQ(TakeReason(hw), "");
    // A listing that keeps its length and changes a name is read for what it says now.
    for (const char* driver : {"i2c_piix4", "i2c_i8010", "i2c_piix4"}) {
        // Both names have nine characters, so the file keeps its size from one round to the next.
        // A check for changes by length alone would keep reporting the old driver.
        m.SetIoports(std::string("0d00-ffff : PCI Bus 0000:00\n  e800-e81f : ") + driver + "\n");
        EXPECT_TRUE(hw.BeginQuery());
        hw.OutPort(0xE800, 0xFF);
        EXPECT_EQ(TakeReason(hw), std::string("port 0xE800: claimed by ") + driver);
    }
}

TEST(LinuxHardware, SaysWhetherItReachesPortsAndWhatTheLastAccessReached) {
    FakeMachine m(kFunctions);
    linuxhw::Hardware hw(SettingsOf(m));
    // Filled beforehand, so that the empty string expected next must have been written by the
    // call. Before the first access there is nothing to describe, and it returns false.
    char text[64] = "x";
    EXPECT_FALSE(hw.DescribeLastAccess(text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(hw.BeginQuery());
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0xE602, "SMBus host at 0xE600"}, {0xE800, "SMBus host at 0xE800"},
        {0x2F, "Super I/O chip at 0x2E"}, {0x4E, "Super I/O chip at 0x4E"},
        {0x80, ""},  // no query uses it, so it belongs to nothing the library knows
    };
    for (const auto& [port, device] : cases) {
        hw.InPort(port);
        // True goes with a name and false with an empty text. The read of 0x80 comes last, after a
        // port that had a name, so a name left over from the access before would show.
        EXPECT_EQ(hw.DescribeLastAccess(text, sizeof text), *device != '\0') << port;
        EXPECT_STREQ(text, device) << port;
    }
    // Six characters and the NUL: "Super I/O chip at 0x2E" is cut after "Super ".
    char small[7];
    hw.InPort(0x2E);
    hw.DescribeLastAccess(small, sizeof small);
    EXPECT_STREQ(small, "Super ");

    linuxhw::Settings settings = SettingsOf(m);
    settings.portDevice = m.Folder() / "no-port-device";
    linuxhw::Hardware without(settings);
    // BeginQuery returns false when ports cannot be reached, which a host can learn before it
    // makes any access.
    EXPECT_FALSE(without.BeginQuery());
}

// Only "1" forces; and a trace line can carry its process, for a trace file that several share.
TEST(LinuxHardware, SettingsTakeForcingFromOneAloneAndTheTracesProcessFromOneAlone) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"0", false}, {"", false}, {"yes", false}, {"01", false}, {"1 ", false},
    };
    // Both variables get the same value, so one table covers the two settings. The environment is
    // read at the call, which therefore has to follow the two setenv calls.
    for (const auto& [value, on] : cases) {
        setenv("VIVUZORE_FORCE", value, 1);
        setenv("VIVUZORE_TRACE_PID", value, 1);
        const linuxhw::Settings settings = linuxhw::SettingsFromEnvironment();
        EXPECT_EQ(settings.force, on) << "'" << value << "'";
        EXPECT_EQ(settings.traceProcess, on) << "'" << value << "'";
    }
    // The tests of this program share one environment, so a value left here would reach any later
    // reader of it.
    unsetenv("VIVUZORE_FORCE");
    unsetenv("VIVUZORE_TRACE_PID");

    FakeMachine m(kFunctions);
    linuxhw::Settings settings = SettingsOf(m);
    settings.traceProcess = true;
    linuxhw::Hardware hw(settings);
    hw.OutPort(0x2E, 0x87);
    // The process number comes first on the line, followed by the same text that other traces
    // show.
    EXPECT_EQ(m.TraceLines(),
              std::vector<std::string>{std::to_string(getpid()) + " out  0x002e 0x87"});
}

// The trace file is opened without following a link planted at its name, and a file that is
// not this user's own, or not a regular file, gets no trace: said once, at the start.
TEST(LinuxHardware, ATraceFileThatIsALinkAFifoOrAnotherUsersGetsNoTrace) {
    // Each plant function puts something at the trace's path before the library starts; `why` is
    // how the reason must end after that path. An ASSERT_EQ that fails inside a plant function
    // leaves just that function, not the test.
    struct Case {
        const char* what;
        void (*plant)(const FakeMachine& m, const std::string& trace);
        const char* why;
    } cases[] = {
        {"a symbolic link",
         [](const FakeMachine& m, const std::string& trace) {
             // The target does not exist. An open that followed the link and created files would
             // make it, which is what the check for "target" further down looks for.
             ASSERT_EQ(symlink((m.Folder() / "target").c_str(), trace.c_str()), 0);
         },
         " is a symbolic link"},
        {"a FIFO, which would keep the open waiting for a reader",
         [](const FakeMachine&, const std::string& trace) {
             // Opening a FIFO for writing without blocking fails with ENXIO while nobody reads
             // from it, and that error's text is the reason expected.
             ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
         },
         ": no such device or address"},
        {"another user's file",
         [](const FakeMachine& m, const std::string& trace) {
             m.Folder().Write("trace", "");
             ASSERT_EQ(chown(trace.c_str(), 65534, 65534), 0);
         },
         " belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a file to another user takes root's rights, so this case is passed over for an
        // ordinary user.
        if (geteuid() != 0 && std::string(c.what) == "another user's file") continue;
        FakeMachine m(kFunctions);
        c.plant(m, m.Trace());
        linuxhw::Hardware hw(SettingsOf(m));
        EXPECT_EQ(hw.StartProblem(), "no trace is written: " + m.Trace() + c.why);
        // A traced access, made so that a trace written in spite of the problem would show in the
        // checks below.
        hw.OutPort(0x2E, 0x87);
        EXPECT_FALSE(std::filesystem::exists(m.Folder() / "target"));
        struct stat st;
        // lstat looks at the link itself, so the link and the FIFO are not regular files and skip
        // this check. It applies to the other user's file, which must still be empty.
        if (lstat(m.Trace().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_size, 0);
        }
    }
}

}  // namespace
