// The simulated PC itself: each device answers as the hardware does, and board files are
// checked member by member.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backends/entry_points.h"
#include "backends/sim/sim.h"
#include "tests/support/board_builder.h"

namespace {

using build::Chip;
using build::SmbusHost;

using Bytes = std::vector<std::uint8_t>;

// Sends the bytes one after another to the same port, which is how an entry key reaches a chip:
// the bytes go to the index port alone, with no data write between them.
void Write(sim::Machine& m, std::uint16_t port, const Bytes& bytes) {
    for (std::uint8_t b : bytes) m.OutPort(port, b);
}

// Two accesses: the register number goes to the index port and the value comes back from the port
// after it. The chip keeps the new index afterwards, and while it is asleep the index byte is just
// another byte for its key matcher, so a call between two halves of a key would spoil the key.
std::uint8_t ReadReg(sim::Machine& m, std::uint16_t indexPort, std::uint8_t reg) {
    m.OutPort(indexPort, reg);
    return m.InPort(std::uint16_t(indexPort + 1));
}

// The same index and data pair as ReadReg, with the second access a write. Selecting a logical
// device goes through here too, as a write to register 0x07.
void WriteReg(sim::Machine& m, std::uint16_t indexPort, std::uint8_t reg, std::uint8_t value) {
    m.OutPort(indexPort, reg);
    m.OutPort(std::uint16_t(indexPort + 1), value);
}

// The tests that call this address the chip at 0x2E unless they build the Chip with another pair.
std::unique_ptr<sim::Machine> OneChip(const Chip& chip) {
    return sim::LoadBoard(build::Board(chip));
}

// ---- Super I/O ----

TEST(SimSuperIo, EntryKeyMatcherRestartsOnAWrongByte) {
    // The four-byte key that wakes the IT8705F. The cases below vary it by a leading byte, a
    // restart, a missing byte or a wrong one.
    const Bytes it8705Key{0x87, 0x01, 0x55, 0x55};
    struct Case {
        Bytes written;
        bool entered;
    } cases[] = {
        {it8705Key, true},
        {{0x87, 0x87, 0x01, 0x55, 0x55}, true},              // the wrong byte starts the key again
        {{0x87, 0x01, 0x55, 0x87, 0x01, 0x55, 0x55}, true},  // restart late in the key
        {{0x01, 0x55, 0x55}, false},
        {{0x87, 0x01, 0x55}, false},
        {{0x87, 0x01, 0x56, 0x55}, false},
        {{0x87, 0x87}, false},  // the other ITE key
    };
    // Each case gets a fresh machine, so a key left half written by one cannot help the next.
    for (const Case& c : cases) {
        auto m = OneChip(Chip("IT8705F"));
        Write(*m, 0x2E, c.written);
        // Asked before ReadReg, because ReadReg itself writes 0x20 to the index port. The state
        // and the port must then agree: register 0x20 reads 0x87 from a woken chip and 0xFF from
        // one that is still asleep.
        EXPECT_EQ(m->SuperIoInConfigMode(0x2E), c.entered) << ::testing::PrintToString(c.written);
        EXPECT_EQ(ReadReg(*m, 0x2E, 0x20), c.entered ? 0x87 : 0xFF);
    }
}

TEST(SimSuperIo, OutsideConfigurationModeDataReadsFFAndWritesVanish) {
    auto m = OneChip(Chip("IT8707F").Ldn(0x02, {{0xF1, 0x04}}));
    // No key has been written yet, so neither the selection of logical device 2 nor the 0xFF meant
    // for its register 0xF1 may land.
    WriteReg(*m, 0x2E, 0x07, 0x02);
    WriteReg(*m, 0x2E, 0xF1, 0xFF);
    EXPECT_EQ(ReadReg(*m, 0x2E, 0x21), 0xFF);
    // Looks into the chip without any port access, so it sees the stored 0x04 where a port read
    // would give 0xFF whether or not the write had landed.
    EXPECT_EQ(m->SuperIoRegister(0x2E, 2, 0xF1), 0x04);
    EXPECT_EQ(m->SuperIoSelectedLdn(0x2E), 0x00);

    Write(*m, 0x2E, {0x87, 0x87});
    EXPECT_EQ(ReadReg(*m, 0x2E, 0x20), 0x87);
    EXPECT_EQ(ReadReg(*m, 0x2E, 0x21), 0x07);
    WriteReg(*m, 0x2E, 0x21, 0x99);  // identification is read-only
    EXPECT_EQ(ReadReg(*m, 0x2E, 0x21), 0x07);
    WriteReg(*m, 0x2E, 0x07, 0x02);
    EXPECT_EQ(ReadReg(*m, 0x2E, 0xF1), 0x04);
    WriteReg(*m, 0x2E, 0x07, 0x40);  // no such logical device
    EXPECT_EQ(ReadReg(*m, 0x2E, 0xF1), 0xFF);
    // Moves from the missing device 0x40 to device 7, which exists although the board gave
    // registers only for device 2. A write to it is kept and can be looked up.
    WriteReg(*m, 0x2E, 0x07, 0x07);
    WriteReg(*m, 0x2E, 0xF2, 0x63);
    EXPECT_EQ(m->SuperIoRegister(0x2E, 7, 0xF2), 0x63);
    EXPECT_EQ(m->SuperIoSelectedLdn(0x2E), 0x07);
    // A logical device or a chip that is not there gives no value at all, which sets it apart from
    // a register that holds 0xFF.
    EXPECT_EQ(m->SuperIoRegister(0x2E, 0x40, 0xF1), std::nullopt);
    EXPECT_EQ(m->SuperIoRegister(0x4E, -1, 0x20), std::nullopt);
}

TEST(SimSuperIo, EachChipLeavesOnlyByItsOwnExit) {
    // An ITE chip takes 0xAA as an index; a Winbond chip takes 0x02 -> 0x02 as a register
    // write. The Winbond chip keyed 0x87, 0x87 wakes on the ITE key's bytes.
    struct Case {
        const char* chip;
        Bytes key;
        // True for a chip that leaves on 0x02 -> 0x02, false for one that leaves on 0xAA. Both
        // exits are tried on each chip, and the expected states are derived from this one flag.
        bool leavesByIteExit;
    } cases[] = {
        {"IT8708F", {0x87, 0x87}, true},
        {"W83627GF", {0x87, 0x87}, false},
        {"W83L518D-51", {0x83, 0x83}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        auto m = OneChip(Chip(c.chip));
        Write(*m, 0x2E, c.key);
        ASSERT_TRUE(m->SuperIoInConfigMode(0x2E));
        m->OutPort(0x2E, 0xAA);
        // An ITE chip must still be awake here, since it took 0xAA as an index; a Winbond chip
        // must have left.
        EXPECT_EQ(m->SuperIoInConfigMode(0x2E), c.leavesByIteExit);
        if (c.leavesByIteExit) {
            EXPECT_EQ(m->InPort(0x2E), 0xAA);  // the index register
        }
        // Wakes the Winbond chip again after its exit. The ITE chip never left, so it takes these
        // bytes as index writes and stays in configuration mode, and both kinds meet the second
        // exit awake.
        Write(*m, 0x2E, c.key);
        WriteReg(*m, 0x2E, 0x02, 0x02);
        EXPECT_EQ(m->SuperIoInConfigMode(0x2E), !c.leavesByIteExit);
    }
}

TEST(SimSuperIo, ChipsAtTheAlternativePairAndSharedPairs) {
    auto m = OneChip(Chip("W83L518D-71", 0x4E));
    // The right key at the wrong pair: the chip sits at 0x4E, so nothing answers at 0x2E.
    Write(*m, 0x2E, {0x83, 0x83});
    EXPECT_EQ(ReadReg(*m, 0x2E, 0x20), 0xFF);
    Write(*m, 0x4E, {0x83, 0x83});
    EXPECT_EQ(ReadReg(*m, 0x4E, 0x20), 0x71);
    EXPECT_EQ(ReadReg(*m, 0x4E, 0x21), 0x11);

    // Two chips at one pair answer only in their own configuration mode.
    auto two = sim::LoadBoard(R"({"superio": [{"port": "0x2E", "chip": "IT8705F"},
                                              {"port": "0x2E", "chip": "W83L518D-51"}]})");
    Write(*two, 0x2E, {0x83, 0x83});
    EXPECT_EQ(ReadReg(*two, 0x2E, 0x20), 0x51);
    // Puts the Winbond chip back to sleep before the other key is written. Without this both chips
    // would be in configuration mode at one pair, and the read of 0x20 below could no longer tell
    // which one answered.
    two->OutPort(0x2E, 0xAA);
    Write(*two, 0x2E, {0x87, 0x01, 0x55, 0x55});
    EXPECT_EQ(ReadReg(*two, 0x2E, 0x20), 0x87);
}

// ---- PCI ----

TEST(SimPci, MechanismOneAndDirectReads) {
    auto m = sim::LoadBoard(R"({"pci": [
        {"at": "00:1f.2", "vendor": "0x8086", "device": "0x2652", "class": "0x010400",
         "revision": 3, "subsystem_vendor": "0x1A2B", "subsystem": "0x4D33"},
        {"at": "06:05.0", "vendor": "0x1095", "device": "0x3114", "class": "0x018000"}]})");
    // The last argument counts dwords, not bytes: 2 is offset 0x08 and 11 is offset 0x2C. The
    // vendor is the low half and the device the high half, so 0x8086 and 0x2652 read as
    // 0x26528086.
    EXPECT_EQ(m->PciCfgRead(0, 31, 2, 0), 0x26528086u);
    // The class code fills the upper three bytes and the revision the lowest: 0x010400 and 3 give
    // 0x01040003. The second function names no revision, and its lowest byte reads 0.
    EXPECT_EQ(m->PciCfgRead(0, 31, 2, 2), 0x01040003u);
    EXPECT_EQ(m->PciCfgRead(0, 31, 2, 11), 0x4D331A2Bu);
    EXPECT_EQ(m->PciCfgRead(6, 5, 0, 2), 0x01800000u);
    // Three ways to miss, with the same all-ones answer: a function that is absent, device 32
    // where a bus ends at 31, and dword 64, which is offset 0x100 and past the 256 bytes of this
    // space.
    EXPECT_EQ(m->PciCfgRead(0, 31, 3, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m->PciCfgRead(0, 32, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m->PciCfgRead(0, 31, 2, 64), 0xFFFFFFFFu);

    // The address is the enable bit 0x80000000, device 31 shifted left by 11 (0xF800), function 2
    // shifted left by 8 (0x200) and the offset, together 0x8000FA08.
    m->OutPortd(0xCF8, 0x8000FA08);  // 00:1f.2, offset 0x08
    // The data window 0xCFC-0xCFF shows the selected dword with its lowest byte first. Of
    // 0x01040003, a word at 0xCFE is the upper half, a word at 0xCFC the lower half and a byte at
    // 0xCFF the top byte.
    EXPECT_EQ(m->InPortw(0xCFE), 0x0104);
    EXPECT_EQ(m->InPortw(0xCFC), 0x0003);
    EXPECT_EQ(m->InPort(0xCFF), 0x01);
    m->OutPortd(0xCF8, 0x8000FA2C);
    EXPECT_EQ(m->InPortw(0xCFE), 0x4D33);
    m->OutPortd(0xCF8, 0x0000FA08);  // enable bit clear
    EXPECT_EQ(m->InPortw(0xCFE), 0xFFFF);
    m->OutPortd(0xCF8, 0x8000FB08);  // 00:1f.3, absent
    EXPECT_EQ(m->InPortw(0xCFE), 0xFFFF);
    // Unlike PciCfgRead this takes a byte offset, so 0x2C here is dword 11 above. An absent
    // function gives no value instead of all ones.
    EXPECT_EQ(m->PciConfigDword(0, 31, 2, 0x2C), 0x4D331A2Bu);
    EXPECT_EQ(m->PciConfigDword(0, 31, 3, 0), std::nullopt);
}

// ---- SMBus ----

// `host` with the monitor at 0x5E and a device at 0x5A.
std::unique_ptr<sim::Machine> Smbus(SmbusHost host) {
    // The host is taken by value, so the devices are added to a copy and a test can pass the same
    // host again.
    return sim::LoadBoard(
        build::Board(host.Device(0x5E, {{0x58, 0x71}}).Device(0x5A, {{0x84, 0x05}})));
}

TEST(SimSmbus, LayoutAByteDataReadAndWrite) {
    auto m = Smbus(SmbusHost("A").With({{"completes_on_read", 3}}));
    // Layout A: register number at 0xE803, address at 0xE804, old status cleared at 0xE800, then
    // the start at 0xE802. The start comes last because it acts on what the other ports hold by
    // then. 0x5F is device 0x5E with bit 0 set, which makes it a read.
    m->OutPort(0xE803, 0x58);
    m->OutPort(0xE804, 0x5F);
    m->OutPort(0xE800, 0xFF);
    m->OutPort(0xE802, 0x48);
    // With completes_on_read at 3 the first two status reads show busy (0x01) and the third shows
    // completion (0x02). The status reads themselves move the transaction on; no time passes.
    EXPECT_EQ(m->InPort(0xE800), 0x01);
    EXPECT_EQ(m->InPort(0xE800), 0x01);
    EXPECT_EQ(m->InPort(0xE800), 0x02);
    EXPECT_EQ(m->InPort(0xE805), 0x71);
    EXPECT_EQ(m->InPort(0xE800), 0x02);  // status stands until cleared
    m->OutPort(0xE800, 0xFF);
    EXPECT_EQ(m->InPort(0xE800), 0x00);

    // A write lands on completion; an absent device reports a device error.
    for (std::uint8_t address : {0x5A, 0x70}) {
        m->OutPort(0xE803, 0x84);
        // Bit 0 is clear in both addresses, so these are writes.
        m->OutPort(0xE804, address);
        m->OutPort(0xE805, 0x02);
        m->OutPort(0xE800, 0xFF);
        m->OutPort(0xE802, 0x48);
        // Checked after the start but before any status read, so this pass's write must not show
        // yet. On the first pass the register still holds 0x05; on the second it holds the 0x02
        // that the first pass wrote.
        EXPECT_EQ(m->SmbusDeviceRegister(0xE800, 0x5A, 0x84), address == 0x5A ? 0x05 : 0x02);
        // Uses up the two busy reads, so that the next one is the third and carries the result.
        for (int i = 0; i < 2; ++i) m->InPort(0xE800);
        EXPECT_EQ(m->InPort(0xE800), address == 0x5A ? 0x02 : 0x04);
    }
    EXPECT_EQ(m->SmbusDeviceRegister(0xE800, 0x5A, 0x84), 0x02);
    EXPECT_EQ(m->SmbusDeviceRegister(0xE800, 0x70, 0x84), std::nullopt);
}

TEST(SimSmbus, CompletionOnALateStatusReadAndScriptedFaults) {
    auto late = Smbus(SmbusHost("A").With({{"completes_on_read", 32767}}));
    // Tens of thousands of status reads follow; with tracing off they are not kept in the trace.
    late->SetTracing(false);
    late->OutPort(0xE804, 0x5F);
    late->OutPort(0xE802, 0x48);
    // Reads 1 to 32766 must show busy, and read 32767, just after the loop, completes. An ASSERT
    // stops at the first wrong read instead of reporting thousands.
    for (int i = 1; i < 32767; ++i) ASSERT_EQ(late->InPort(0xE800), 0x01) << i;
    EXPECT_EQ(late->InPort(0xE800), 0x02);

    struct Case {
        SmbusHost host;
        std::uint16_t statusPort;
        std::vector<std::uint8_t> statuses;  // the status reads after the start
    } cases[] = {
        {SmbusHost("A").With({{"outcome", "never"}}), 0xE800, {0x01, 0x01, 0x01}},
        {SmbusHost("A").With({{"outcome", "device_error"}, {"completes_on_read", 1}}), 0xE800,
         {0x04}},
        {SmbusHost("A").With({{"busy_stuck", true}, {"completes_on_read", 1}}), 0xE800,
         {0x03, 0x01}},
        {SmbusHost("A").With({{"completion_status", "0x06"}, {"completes_on_read", 2}}), 0xE800,
         {0x01, 0x06}},
        {SmbusHost("B").With({{"completion_status", "0x0A"}, {"completes_on_read", 1}}), 0xE600,
         {0x0A}},
        {SmbusHost("B").With({{"outcome", "never"}}), 0xE600, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.json.dump());
        auto m = Smbus(c.host);
        // The status port also tells the layout: 0xE800 is a layout-A host, 0xE600 a layout-B one.
        // The two differ in where the register number goes and in the byte that starts a
        // transaction, 0x48 or 0x12.
        const bool a = c.statusPort == 0xE800;
        m->OutPort(a ? 0xE804 : 0xE604, 0x5F);
        m->OutPort(a ? 0xE803 : 0xE605, 0x58);
        m->OutPort(a ? 0xE802 : 0xE603, a ? 0x48 : 0x12);
        std::vector<std::uint8_t> seen;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            seen.push_back(m->InPort(c.statusPort));
            // Done once, after the first status read of a layout-A host. With busy stuck, 0x03
            // drops to 0x01: the completion bit goes and busy stays. In the case that completes on
            // read 2, clearing while still busy must not lose the 0x06 to come.
            if (i == 0 && a) m->OutPort(0xE800, 0x1E);  // clearing never clears busy
        }
        EXPECT_EQ(seen, c.statuses);
    }
}

TEST(SimSmbus, LayoutBKillBusyAndRead) {
    auto m = Smbus(SmbusHost("B").With({{"completes_on_read", 2}}));
    // 0x20 is the kill command; on an idle host it leaves the busy port 0xE602 at 0.
    m->OutPort(0xE603, 0x20);
    EXPECT_EQ(m->InPort(0xE602), 0x00);
    m->OutPort(0xE605, 0x58);
    m->OutPort(0xE604, 0x5F);
    m->OutPort(0xE600, 0x1E);
    m->OutPort(0xE603, 0x12);
    // Reading the busy port does not count as a poll: after it, 0xE600 still needs its two reads,
    // 0x00 and then 0x08, before the transaction is complete.
    EXPECT_EQ(m->InPort(0xE602), 0x01);
    EXPECT_EQ(m->InPort(0xE600), 0x00);
    EXPECT_EQ(m->InPort(0xE600), 0x08);
    EXPECT_EQ(m->InPort(0xE602), 0x00);
    EXPECT_EQ(m->InPort(0xE608), 0x71);

    m->OutPort(0xE604, 0x61);  // nobody at 0x60
    m->OutPort(0xE600, 0x1E);
    m->OutPort(0xE603, 0x12);
    m->OutPort(0xE603, 0x20);  // killed before it completes: idle, nothing reported
    EXPECT_EQ(m->InPort(0xE602), 0x00);
    EXPECT_EQ(m->InPort(0xE600), 0x00);
    // Starts again with the address 0x61 still in place. The count of polls begins anew, so the
    // first read is thrown away and the second reports the device error 0x04.
    m->OutPort(0xE603, 0x12);
    m->InPort(0xE600);
    EXPECT_EQ(m->InPort(0xE600), 0x04);

    auto stuck = Smbus(SmbusHost("B").With({{"busy_stuck", true}}));
    // A kill does not free a host whose busy bit is stuck, whereas the one above went idle.
    stuck->OutPort(0xE603, 0x20);
    EXPECT_EQ(stuck->InPort(0xE602), 0x01);
}

// ---- The machine as a whole ----

TEST(SimMachine, UnclaimedPortsFaultsAndAbsentHosts) {
    // A machine with no devices: reads give all ones at their own width, 0xFF for a byte and
    // 0xFFFF for a word.
    sim::Machine empty;
    EXPECT_EQ(empty.InPort(0x80), 0xFF);
    EXPECT_EQ(empty.InPortw(0xE800), 0xFFFF);
    empty.OutPortd(0xCF8, 0x80000000);
    EXPECT_EQ(empty.InPortw(0xCFE), 0xFFFF);
    EXPECT_EQ(empty.PciCfgRead(0, 0, 0, 0), 0xFFFFFFFFu);

    auto absent = Smbus(SmbusHost("A").With({{"present", false}}));
    // The start goes to a host that is not there, so status and data both read as unclaimed ports.
    absent->OutPort(0xE802, 0x48);
    EXPECT_EQ(absent->InPort(0xE800), 0xFF);
    EXPECT_EQ(absent->InPort(0xE805), 0xFF);

    auto zero = sim::LoadBoard(R"({"superio": [{"port": "0x2E", "chip": "IT8707F"}],
                                   "faults": ["reads_zero"]})");
    // The fault changes what reads return, not what writes do: the key still wakes the chip, as
    // the last check here sees without a port read, while register 0x20 and an unclaimed port both
    // read 0.
    Write(*zero, 0x2E, {0x87, 0x87});
    EXPECT_EQ(ReadReg(*zero, 0x2E, 0x20), 0x00);
    EXPECT_EQ(zero->InPortw(0x1234), 0x0000);
    EXPECT_TRUE(zero->SuperIoInConfigMode(0x2E));
}

TEST(SimMachine, TraceRecordsEveryAccessInOrder) {
    auto m = OneChip(Chip("IT8705F"));
    m->OutPort(0x2E, 0x87);
    // One byte of the key is not enough to wake the chip, so the data port gives 0xFF. The trace
    // keeps the value a read returned as well as the port.
    m->InPort(0x2F);
    m->OutPortd(0xCF8, 0x80000008);
    m->InPortw(0xCFE);
    m->PciCfgRead(0, 31, 2, 2);
    std::vector<std::string> lines;
    for (const sim::Access& a : m->Trace()) lines.push_back(sim::Describe(a));
    EXPECT_EQ(lines, (std::vector<std::string>{"out  0x002e 0x87", "in   0x002f 0xff",
                                               "outd 0x0cf8 0x80000008", "inw  0x0cfe 0xffff",
                                               "pci  00:1f.2 r2 0xffffffff"}));
    // Two accesses are equal only if their values are too, so the same read with 0x87 must differ.
    EXPECT_EQ(m->Trace()[1], sim::In(0x2F, 0xFF));
    EXPECT_NE(m->Trace()[1], sim::In(0x2F, 0x87));

    std::vector<sim::Access> heard;
    // The listener is separate from the stored trace: with tracing off and the trace cleared, the
    // read below reaches it and the trace stays empty.
    m->SetTraceListener([&](const sim::Access& a) { heard.push_back(a); });
    m->SetTracing(false);
    m->ClearTrace();
    m->InPort(0x2F);
    EXPECT_TRUE(m->Trace().empty());
    EXPECT_EQ(heard, std::vector<sim::Access>{sim::In(0x2F, 0xFF)});
}

TEST(SimMachine, EntryPointsActOnTheInstalledMachine) {
    auto m = OneChip(Chip("IT8707F"));
    // The entry points work on whichever machine is installed, while m keeps ownership. The
    // pointer has to be withdrawn before m goes out of scope, which the Install(nullptr) below
    // does.
    sim::Install(m.get());
    // Cut to size this is 0x87 to port 0x2E, the first half of the key. The next write completes
    // it, so reading 0x87 from register 0x20 shows that both the port and the value were cut as
    // expected.
    VOHW_OutPort(0x1002E, 0x187);  // only 16 bits of a port and 8 of a byte count
    VOHW_OutPort(0x2E, 0x87);
    VOHW_OutPort(0x2E, 0x20);
    EXPECT_EQ(VOHW_InPort(0x2F), 0x87u);
    EXPECT_EQ(VOHW_InPortw(0x80), 0xFFFFu);
    VOHW_OutPortd(0xCF8, 0x80000000);
    EXPECT_EQ(VOHW_PciCfg_Read(0, 0, 0, 0), 0xFFFFFFFFu);
    // Four writes and three reads so far, one trace entry each.
    EXPECT_EQ(m->Trace().size(), 7u);
    sim::Install(nullptr);
    // With no machine installed a read gives all ones, although the chip in m is still awake with
    // index 0x20 selected.
    EXPECT_EQ(VOHW_InPort(0x2F), 0xFFu);
}

// ---- Board files ----

TEST(SimBoard, ErrorsNameTheMember) {
    struct Case {
        const char* json;
        // A part of the message, normally beginning with the path of the member at fault. Some
        // cases give only the path, which leaves the rest of the wording free to change.
        const char* message;
    } cases[] = {
        {R"({"superio": [{"port": "0x2E", "chip": "IT9999"}]})",
         "superio[0].chip: unknown chip 'IT9999'"},
        {R"({"superio": [{"port": "0x3F0", "chip": "IT8705F"}]})", "superio[0].port:"},
        {R"({"superio": [{"port": "0x2E", "chip": "IT8705F", "ldn": {"2": {"0x20": 1}}}]})",
         "superio[0].ldn.2.0x20: register outside 0x30-0xFF"},
        {R"({"superio": [{"port": "0x2E", "chip": "ITE", "exit": ["bios"]}]})",
         "superio[0].exit[0]: unknown exit form 'bios'"},
        {R"({"smbus": [{"layout": "A", "devices": {"0x5F": {}}}]})", "smbus[0].devices.0x5F:"},
        {R"({"smbus": [{"layout": "A", "complete_on_read": 3}]})",
         "smbus[0].complete_on_read: unknown member"},
        {R"({"smbus": [{"layout": "C"}]})", "smbus[0].layout: unknown layout 'C'"},
        {R"({"pci": [{"at": "00:20.0", "vendor": 1, "device": 2}]})", "pci[0].at:"},
        {R"({"pci": [{"at": "00:1f.2", "vendor": "0x10000", "device": 2}]})", "pci[0].vendor:"},
        {R"({"pci": [{"at": "00:1f.2", "vendor": "0xZZ", "device": 2}]})", "pci[0].vendor:"},
        {R"({"faults": ["fire"]})", "faults[0]: unknown fault 'fire'"},
        {R"({"superIO": []})", "superIO: unknown member"},
        {R"({"name": "x",)", "not valid JSON"},
        // Too wide, whichever way it is written.
        {R"({"superio": [{"port": 100000000000000000000, "chip": "IT8705F"}]})",
         "superio[0].port: the number is too wide: at most 0xFFFF"},
        {R"({"superio": [{"port": "0x1FFFFFFFF", "chip": "IT8705F"}]})",
         "superio[0].port: \"0x1FFFFFFFF\" is too wide: at most 0xFFFF"},
        {R"({"pci": [{"at": "00:1f.2", "vendor": 1, "device": 2, "dwords": {"0x1FC": 0}}]})",
         "pci[0].dwords.0x1FC: '0x1FC' is too wide: at most 0xFC"},
        {R"({"superio": [{"port": 46.5, "chip": "IT8705F"}]})",
         "superio[0].port: 46.5 is not a whole number"},
        // The place is named, the top level too.
        {R"([1, 2])", "top level: expected an object, found [1, 2]"},
        // What the object model would hide: a member or a register given twice.
        {R"({"name": "a", "name": "b"})", "name: member given twice"},
        {R"({"superio": [{"port": "0x2E", "chip": "IT8705F", "port": 46}]})",
         "superio[0].port: member given twice"},
        {R"({"superio": [{"port": "0x2E", "chip": "IT8705F", "registers": {"0x21": 1, "33": 2}}]})",
         "superio[0].registers.33: register 0x21 given twice (also as \"0x21\")"},
        {R"({"superio": [{"port": "0x2E", "chip": "IT8705F", "ldn": {"2": {}, "0x02": {}}}]})",
         "superio[0].ldn.2: logical device 0x2 given twice (also as \"0x02\")"},
        {R"({"smbus": [{"layout": "A", "devices": {"0x5E": {}, "94": {}}}]})",
         "smbus[0].devices.94: device address 0x5E given twice"},
        {R"({"pci": [{"at": "00:1f.2", "vendor": 1, "device": 2, "dwords": {"8": 0, "0x08": 1}}]})",
         "pci[0].dwords.8: offset 0x8 given twice"},
        // A location is written exactly, and a chip leaves configuration mode somehow.
        {R"({"pci": [{"at": " 00:1f.2", "vendor": 1, "device": 2}]})", "pci[0].at: \" 00:1f.2\""},
        {R"({"pci": [{"at": "00: 1f.2", "vendor": 1, "device": 2}]})", "pci[0].at:"},
        {R"({"pci": [{"at": "00:1f.2 ", "vendor": 1, "device": 2}]})", "pci[0].at:"},
        {R"({"superio": [{"port": "0x2E", "chip": "IT8705F", "exit": []}]})",
         "superio[0].exit: empty"},
        // What a saved board adds: chips, hosts and functions as seen, refusals, its record.
        {R"({"superio": [{"port": "0x2E", "chip": "seen", "exit": ["ite"]}]})",
         "superio[0].keys: missing"},
        {R"({"superio": [{"port": "0x2E", "chip": "seen", "keys": []}]})", "superio[0].exit: missing"},
        {R"({"superio": [{"port": "0x2E", "chip": "ITE", "key": [135], "keys": []}]})",
         "superio[0].keys: a chip gives its key or its keys, not both"},
        {R"({"superio": [{"port": "0x2E", "chip": "ITE", "keys": [[135], []]}]})",
         "superio[0].keys[1]: an entry key has at least one byte"},
        {R"({"smbus": [{"layout": "A", "transactions": [{"idle": ["0x01"]}]}]})",
         "smbus[0].transactions[0].status: missing"},
        {R"({"smbus": [{"layout": "A", "transactions": [{"status": [["0x01", 0]]}]}]})",
         "smbus[0].transactions[0].status[0][1]: a run holds at least one read"},
        {R"({"pci": [{"at": "00:1f.2", "vendor": 1}]})",
         "pci[0].device: missing: vendor and device go together"},
        {R"({"pci": [{"at": "00:1f.2", "config": ["00: 86 80", "10:", "20:", "30:"]}]})",
         "pci[0].config[0]: '00: 86 80' is not a line of lspci -xxx"},
        {R"({"pci": [{"at": "00:1f.2", "config": ["00: 86"]}]})",
         "pci[0].config: holds 1 lines: the space is 64, 256 or 4096 bytes"},
        {R"({"refused": [{"port": "0x2E"}]})", "refused[0].reason: missing"},
        {R"({"refused": [{"port": "0x2E", "pci": "*", "reason": "x"}]})",
         "refused[0]: a refusal names a port or a PCI function"},
        {R"({"refused": [{"pci": "*", "from": 64, "reason": "x"}]})",
         "refused[0].from: belongs to a refusal of one function"},
        {R"({"saved": {"dmi": {"board_serial": "123"}}})",
         "saved.dmi.board_serial: not a DMI name that a saved board holds"},
        {R"({"saved": {"questions": [{"query": "ICH6R_"}]}})",
         "saved.questions[0]: a question has an answer or is undetermined"},
    };
    // A file that loads without an error counts as a failure too, so a check that stops working
    // does not pass unseen.
    for (const Case& c : cases) {
        try {
            sim::LoadBoard(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const sim::BoardError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what() << "\n  expected: " << c.message;
        }
    }
    try {
        sim::LoadBoardFile("/nonexistent/board.json");
        ADD_FAILURE();
    } catch (const sim::BoardError& e) {
        // Compared whole, including the system's own text for a missing file.
        EXPECT_EQ(std::string(e.what()),
                  "board file '/nonexistent/board.json': cannot be opened (No such file or "
                  "directory)");
    }
}

// However deep a file nests and however long its values are, the message is a line.
TEST(SimBoard, ErrorsQuoteABoundedExcerpt) {
    // Brackets nested 20000 deep, closed again so that the text is valid JSON and the complaint is
    // about the value of superio, not the syntax.
    const std::string deep = R"({"superio": )" + std::string(20000, '[') +
                             std::string(20000, ']') + "}";
    const std::string wide = R"({"superio": ")" + std::string(100000, 'y') + R"("})";
    for (const std::string& json : {deep, wide}) {
        try {
            sim::LoadBoard(json);
            ADD_FAILURE() << "accepted";
        } catch (const sim::BoardError& e) {
            EXPECT_LT(std::string(e.what()).size(), 160u) << e.what();
            // rfind from position 0 can match only at the start, so this asks that the message
            // begin with the member's name.
            EXPECT_EQ(std::string(e.what()).rfind("superio", 0), 0u) << e.what();
        }
    }
}

// The built-in reference board must equal boards/reference.json byte for byte, so a change to one
// has to reach the other.
TEST(SimBoard, EveryShippedBoardLoadsAndTheReferenceIsBuiltIn) {
    const std::filesystem::path dir = QUENTAR_BOARDS_DIR;
    // If the file cannot be opened the text stays empty, and the comparison below fails.
    std::ifstream in(dir / "reference.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), sim::ReferenceBoardJson());

    int boards = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        ++boards;
        EXPECT_NO_THROW(sim::LoadBoardFile(entry.path().string())) << entry.path();
    }
    // A lower bound, so boards can be added freely, while a wrong or empty directory cannot pass
    // with nothing loaded.
    EXPECT_GE(boards, 13);

    auto ref = sim::ReferenceBoard();
    EXPECT_EQ(ref->Name(), "reference");
    Write(*ref, 0x2E, {0x87, 0x01, 0x55, 0x55});
    EXPECT_EQ(ReadReg(*ref, 0x2E, 0x21), 0x05);
    // Only asks that the register is there; its value is left open.
    EXPECT_NE(ReadReg(*ref, 0x2E, 0x22), 0xFF);
    EXPECT_EQ(ref->SuperIoRegister(0x2E, 2, 0xF1), 0x0C);
    EXPECT_EQ(ref->SmbusDeviceRegister(0xE800, 0x5E, 0x58), 0x71);
    // Masks out one byte of the class dword, bits 16 to 23. A class of 0x0104xx gives 0x00040000
    // whatever the other bytes hold.
    EXPECT_EQ(ref->PciCfgRead(0, 31, 2, 2) & 0x00FF0000u, 0x00040000u);
}

}  // namespace
