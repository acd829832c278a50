// The W83791SD detector on the simulated boards: selection of the board procedure, the SMBus
// lock seen through the fake platform, the bus preparation and restoration, the Super I/O
// toggles, the chipset prerequisites, and what the devices hold afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

using build::Chip;
using build::PciFunction;
using build::SmbusHost;
using sim::In;
using sim::Out;

constexpr char kCreate[] = "CreateNamedEvent VORTSmbEvent";
const std::vector<std::string> kLockCalls = {kCreate, "WaitForEvent", "SignalEvent",
                                             "CloseEvent"};

std::unique_ptr<sim::Machine> BoardFile(const std::string& name) {
    return sim::LoadBoardFile(std::string(QUENTAR_SOURCE_DIR "/boards/") + name);
}

// Platform calls made since the attach (the fixture resets the fake before attaching).
struct CallsSince {
    std::size_t from = fake::Calls().size();
    std::vector<fake::Call> Calls() const {
        const auto all = fake::Calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const fake::Call& c : Calls()) names.push_back(c.what);
        return names;
    }
};

// The SMBus transactions of a trace, one line each: "SmbReadA(5A,4E)", "SmbWriteB(5A,84,03)".
// A layout-A transaction whose status was cleared before its command byte is an idle variant.
std::vector<std::string> Transactions(const std::vector<sim::Access>& trace) {
    std::vector<std::string> out;
    bool commandWritten = false, idleWait = false;
    std::uint8_t command = 0, address = 0, data = 0;
    char line[32];
    auto emit = [&](const char* layout) {
        if (address & 0x01)
            std::snprintf(line, sizeof line, "SmbRead%s(%02X,%02X)", layout, address & 0xFE,
                          command);
        else
            std::snprintf(line, sizeof line, "SmbWrite%s(%02X,%02X,%02X)", layout, address,
                          command, data);
        out.push_back(line);
        commandWritten = idleWait = false;
    };
    for (const sim::Access& a : trace) {
        if (a.op != sim::Op::OutPort) continue;
        const auto v = std::uint8_t(a.value);
        switch (a.port) {
        case 0xE800: idleWait = idleWait || (!commandWritten && v == 0xFF); break;
        case 0xE803: case 0xE605: command = v, commandWritten = true; break;
        case 0xE804: case 0xE604: address = v; break;
        case 0xE805: case 0xE608: data = v; break;
        case 0xE802: if (v == 0x48) emit(idleWait ? "AIdle" : "A"); break;
        case 0xE603: if (v == 0x12) emit("B"); break;
        }
    }
    return out;
}

std::string Hex(unsigned v) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}

// Bus preparation with `p`, the chip-ID read at 0x5E, and the restoration, when register
// 0x4E holds `v4e` and register 0x84 holds `s84` and every transaction succeeds.
std::vector<std::string> PreparedRead(const std::string& ops, unsigned v4e, unsigned s84,
                                      unsigned p) {
    const std::string r = "SmbRead" + ops, w = "SmbWrite" + ops;
    return {r + "(5A,4E)", w + "(5A,4E," + Hex(v4e | 3) + ")",
            r + "(5A,84)", w + "(5A,84," + Hex(p) + ")",
            r + "(5E,58)", w + "(5A,84," + Hex(s84) + ")",
            r + "(5A,4E)", w + "(5A,4E," + Hex((v4e | 3) & 0xFC) + ")"};
}

std::vector<sim::Access> Toggle(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value,
                                bool winbondExit) {
    std::vector<sim::Access> t = {Out(0x2E, 0x87), Out(0x2E, 0x87), Out(0x2E, 0x07),
                                  Out(0x2F, ldn),  Out(0x2E, reg),  Out(0x2F, value)};
    if (winbondExit) {
        t.push_back(Out(0x2E, 0xAA));
    } else {
        t.push_back(Out(0x2E, 0x02));
        t.push_back(Out(0x2F, 0x02));
    }
    return t;
}

std::vector<sim::Access> Join(std::initializer_list<std::vector<sim::Access>> parts) {
    std::vector<sim::Access> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A layout-A transaction on a host that completes on the second status read.
std::vector<sim::Access> ReadA(std::uint8_t address, std::uint8_t command, std::uint8_t value) {
    return {Out(0xE803, command), Out(0xE804, std::uint8_t(address | 1)), Out(0xE800, 0xFF),
            Out(0xE802, 0x48),    In(0xE800, 0x01), In(0xE800, 0x02), In(0xE805, value)};
}
std::vector<sim::Access> WriteA(std::uint8_t address, std::uint8_t command, std::uint8_t data) {
    return {Out(0xE803, command), Out(0xE804, address), Out(0xE805, data), Out(0xE800, 0xFF),
            Out(0xE802, 0x48),    In(0xE800, 0x01),     In(0xE800, 0x02)};
}

TEST(W83791sd, R2L650TakesTheLockAroundTheWholeBusConversation) {
    fixture::Board board(BoardFile("board-r2l650.json"));
    const CallsSince since;
    EXPECT_EQ(board.Ask("WINBOND_W83791SD R2L650"), 1);
    // 0x4E = 0x42 and 0x84 = 0x09 on this board.
    const auto expected = Join({ReadA(0x5A, 0x4E, 0x42), WriteA(0x5A, 0x4E, 0x43),
                                ReadA(0x5A, 0x84, 0x09), WriteA(0x5A, 0x84, 0x02),
                                ReadA(0x5E, 0x58, 0x71), WriteA(0x5A, 0x84, 0x09),
                                ReadA(0x5A, 0x4E, 0x43), WriteA(0x5A, 0x4E, 0x40)});
    EXPECT_EQ(board.Trace(), expected);
    const auto calls = since.Calls();
    ASSERT_EQ(since.Names(), kLockCalls);
    EXPECT_EQ(calls[0].traceIndex, 0u);
    EXPECT_EQ(calls[1].traceIndex, 0u);
    EXPECT_EQ(calls[2].traceIndex, expected.size());
    EXPECT_EQ(calls[3].traceIndex, expected.size());
    EXPECT_EQ(fake::OpenEvents(), 0);
}

TEST(W83791sd, Q7M210TogglesTheIteRegisterAroundTheChipIdRead) {
    fixture::Board board(BoardFile("board-q7m210.json"));
    const CallsSince since;
    EXPECT_EQ(board.Ask("WINBOND_W83791SD_Q7M210"), 1);
    EXPECT_EQ(board.Trace(), Join({Toggle(0x07, 0xF2, 0x63, false), ReadA(0x5E, 0x58, 0x71),
                                   Toggle(0x07, 0xF2, 0x60, false)}));
    EXPECT_TRUE(since.Names().empty());
}

// The seven board rows, each on its own board file.
TEST(W83791sd, EveryBoardRowOnItsBoard) {
    struct SuperIoAfter {
        int ldn;  // < 0: no toggle, the Super I/O ports are never touched
        std::uint8_t reg, value;
    };
    struct Case {
        const char* file;
        const char* query;
        bool lock;
        std::vector<std::string> transactions;
        std::uint16_t base;
        int reg4eAfter, reg84After;  // < 0: no bus preparation, the device is not there
        SuperIoAfter superio;
    };
    const std::vector<Case> cases = {
        {"board-q7m.json", "WINBOND_W83791SD_Q7M", false, {"SmbReadA(5A,58)"}, 0xE800, -1, -1,
         {0x07, 0xF2, 0x60}},
        {"board-q7m210.json", "WINBOND_W83791SD_Q7M210", false, {"SmbReadA(5E,58)"}, 0xE800,
         -1, -1, {0x07, 0xF2, 0x60}},
        {"board-q7m480.json", "WINBOND_W83791SD_Q7M480", true, PreparedRead("A", 0x41, 0x05, 2),
         0xE800, 0x40, 0x05, {-1, 0, 0}},
        {"board-n3h570.json", "WINBOND_W83791SD_N3H570", true,
         PreparedRead("AIdle", 0x01, 0x07, 2), 0xE800, 0x00, 0x07, {-1, 0, 0}},
        {"board-t9d740.json", "WINBOND_W83791SD_T9D740", true, PreparedRead("B", 0x80, 0x01, 3),
         0xE600, 0x80, 0x01, {-1, 0, 0}},
        {"board-r2l650.json", "WINBOND_W83791SD_R2L650", true, PreparedRead("A", 0x42, 0x09, 2),
         0xE800, 0x40, 0x09, {-1, 0, 0}},
        {"board-r2l650-k.json", "WINBOND_W83791SD_R2L650-K", false, {"SmbReadA(5E,58)"}, 0xE800,
         -1, -1, {0x09, 0xF5, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fixture::Board board(BoardFile(c.file));
        const CallsSince since;
        EXPECT_EQ(board.Ask(c.query), 1);
        EXPECT_EQ(board.LastResultWord(), 0u);
        EXPECT_EQ(Transactions(board.Trace()), c.transactions);
        EXPECT_EQ(since.Names(), c.lock ? kLockCalls : std::vector<std::string>{});
        if (c.reg4eAfter >= 0) {
            EXPECT_EQ(board.Machine().SmbusDeviceRegister(c.base, 0x5A, 0x4E), c.reg4eAfter);
            EXPECT_EQ(board.Machine().SmbusDeviceRegister(c.base, 0x5A, 0x84), c.reg84After);
        }
        std::size_t superioWrites = 0, superioReads = 0;
        for (const sim::Access& a : board.Trace()) {
            if (a.port != 0x2E && a.port != 0x2F) continue;
            (a.op == sim::Op::OutPort ? superioWrites : superioReads) += 1;
        }
        EXPECT_EQ(superioReads, 0u);
        if (c.superio.ldn < 0) {
            EXPECT_EQ(superioWrites, 0u);
        } else {
            EXPECT_GT(superioWrites, 0u);
            EXPECT_EQ(board.Machine().SuperIoRegister(0x2E, c.superio.ldn, c.superio.reg),
                      c.superio.value);
            EXPECT_EQ(board.Machine().SuperIoSelectedLdn(0x2E), c.superio.ldn);
            EXPECT_FALSE(board.Machine().SuperIoInConfigMode(0x2E));
        }
    }
}

// One PC with everything on it: hosts of both layouts, an ITE chip with logical devices 7
// and 9, both chipsets. The first transaction tells which procedure ran.
constexpr char kEverythingBoard[] = R"({
  "superio": [{"port": "0x2E", "chip": "IT8707F"}],
  "smbus": [
    {"layout": "A", "devices": {"0x5E": {"0x58": "0x71"}, "0x5A": {"0x58": "0x71"}}},
    {"layout": "B", "devices": {"0x5E": {"0x58": "0x71"}, "0x5A": {"0x58": "0x71"}}}],
  "pci": [{"at": "00:00.0", "vendor": "0x1039", "device": "0x0646"},
          {"at": "00:11.0", "vendor": "0x1106", "device": "0x3147"}]})";

TEST(W83791sd, TheFirstBoardSubstringAndItsVariantsChooseTheProcedure) {
    struct Case {
        const char* query;
        const char* firstTransaction;  // null: no hardware access at all
        bool lock;
        bool toggle;
    };
    const Case cases[] = {
        {"WINBOND_W83791SD Q7M", "SmbReadA(5A,58)", false, true},
        {"WINBOND_W83791SD Q7M210 Q7M480", "SmbReadA(5A,4E)", true, false},
        {"WINBOND_W83791SD N3H570 Q7M", "SmbReadA(5A,58)", false, true},
        {"WINBOND_W83791SD N3H570", "SmbReadAIdle(5A,4E)", true, false},
        {"WINBOND_W83791SD R2L650 T9D740", "SmbReadB(5A,4E)", true, false},
        {"WINBOND_W83791SD R2L650-K", "SmbReadA(5E,58)", false, true},
        {"WINBOND_W83791SD R2L650", "SmbReadA(5A,4E)", true, false},
        {"WINBOND_W83791SD", nullptr, false, false},
        {"WINBOND_W83791SD q7m r2l650 N3H-570", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        fixture::Board board(kEverythingBoard);
        const CallsSince since;
        EXPECT_EQ(board.Ask(c.query), c.firstTransaction ? 1 : 0);
        const auto transactions = Transactions(board.Trace());
        if (c.firstTransaction) {
            ASSERT_FALSE(transactions.empty());
            EXPECT_EQ(transactions.front(), c.firstTransaction);
        } else {
            EXPECT_TRUE(board.Trace().empty());
        }
        EXPECT_EQ(since.Names(), c.lock ? kLockCalls : std::vector<std::string>{});
        EXPECT_EQ(!board.Trace().empty() && board.Trace().front().port == 0x2E, c.toggle);
    }
}

// A chipset prerequisite that fails ends the call before any event or port access.
TEST(W83791sd, ChipsetPrerequisites) {
    struct Case {
        const char* query;
        PciFunction chipset;
        int answer;
    };
    const Case cases[] = {
        {"WINBOND_W83791SD_T9D740", PciFunction("00:00.0", 0x1039, 0x0645), 1},
        {"WINBOND_W83791SD_T9D740", PciFunction("00:00.0", 0x1039, 0x0646), 1},
        {"WINBOND_W83791SD_T9D740", PciFunction("02:1f.7", 0x1039, 0x0650), 1},
        {"WINBOND_W83791SD_T9D740", PciFunction("00:00.0", 0x1039, 0x0655), 0},
        {"WINBOND_W83791SD_T9D740", PciFunction("03:00.0", 0x1039, 0x0650), 0},
        {"WINBOND_W83791SD_T9D740", PciFunction("00:00.0", 0x1106, 0x3147), 0},
        {"WINBOND_W83791SD_N3H570", PciFunction("00:11.0", 0x1106, 0x3147), 1},
        {"WINBOND_W83791SD_N3H570", PciFunction("00:11.0", 0x1106, 0x3177), 0},
        {"WINBOND_W83791SD_N3H570", PciFunction("00:00.0", 0x1039, 0x0645), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.chipset.json.dump());
        fixture::Board board(build::Board(SmbusHost("A").Device(0x5E, {{0x58, 0x71}}),
                                          SmbusHost("B").Device(0x5E, {{0x58, 0x71}}), c.chipset));
        const CallsSince since;
        EXPECT_EQ(board.Ask(c.query), c.answer);
        EXPECT_EQ(since.Names().empty(), c.answer == 0);
        EXPECT_EQ(board.Trace().empty(), c.answer == 0);
    }
}

// Only 0x71 identifies the monitor, and a toggle is undone even when the read fails.
TEST(W83791sd, OnlyChipId71Answers) {
    struct Case {
        SmbusHost host;
        int answer;
    };
    const Case cases[] = {
        {SmbusHost("A").Device(0x5E, {{0x58, 0x71}}), 1},
        {SmbusHost("A").Device(0x5E, {{0x58, 0x70}}), 0},
        {SmbusHost("A").Device(0x5E, {{0x58, 0x00}}), 0},
        {SmbusHost("A").Device(0x5E, {{0x58, 0xFF}}), 0},
        {SmbusHost("A").Device(0x5A, {{0x58, 0x71}}), 0},  // no monitor at 0x5E: the read fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.json.dump());
        fixture::Board board(build::Board(Chip("IT8708F"), c.host));
        EXPECT_EQ(board.Ask("WINBOND_W83791SD_Q7M210"), c.answer);
        EXPECT_EQ(Transactions(board.Trace()), std::vector<std::string>{"SmbReadA(5E,58)"});
        EXPECT_EQ(board.Machine().SuperIoRegister(0x2E, 0x07, 0xF2), 0x60);
        EXPECT_FALSE(board.Machine().SuperIoInConfigMode(0x2E));
    }
}

// Failed reads yield 0 and the procedure goes on with it: the preparation writes 0x03, the
// restoration writes back the 0 "saved" from register 0x84 and 0x00 into register 0x4E.
TEST(W83791sd, FailedBusReadsFeedZerosIntoTheWrites) {
    fixture::Board board(R"({"smbus": [{"layout": "A", "devices": {"0x5E": {"0x58": "0x71"}}}]})");
    EXPECT_EQ(board.Ask("WINBOND_W83791SD_R2L650"), 1);
    EXPECT_EQ(Transactions(board.Trace()),
              (std::vector<std::string>{"SmbReadA(5A,4E)", "SmbWriteA(5A,4E,03)",
                                        "SmbReadA(5A,84)", "SmbWriteA(5A,84,02)",
                                        "SmbReadA(5E,58)", "SmbWriteA(5A,84,00)",
                                        "SmbReadA(5A,4E)", "SmbWriteA(5A,4E,00)"}));
}

// No event to be had, or a wait that fails: 0, the bus untouched, nothing left open.
TEST(W83791sd, LockFailuresLeaveTheBusAlone) {
    struct Case {
        const char* name;
        void (*arrange)();
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"create fails", fake::FailEventCreate, {kCreate}},
        {"wait fails", fake::FailEventWait, {kCreate, "WaitForEvent", "CloseEvent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::Board board(BoardFile("board-r2l650.json"));
        c.arrange();
        const CallsSince since;
        EXPECT_EQ(board.Ask("WINBOND_W83791SD_R2L650"), 0);
        EXPECT_TRUE(board.Trace().empty());
        EXPECT_EQ(since.Names(), c.calls);
        EXPECT_EQ(fake::OpenEvents(), 0);
    }
}

// The worst case of the slowest board: every one of the eight layout-B transactions polls to
// the limit, and the lock is still released at the end.
TEST(W83791sd, T9D740OnAHostThatNeverCompletesStillRestoresAndReleases) {
    fixture::Board board(R"({"smbus": [{"layout": "B", "outcome": "never"}],
        "pci": [{"at": "00:00.0", "vendor": "0x1039", "device": "0x0650"}]})");
    const CallsSince since;
    EXPECT_EQ(board.Ask("WINBOND_W83791SD_T9D740"), 0);
    EXPECT_EQ(Transactions(board.Trace()), PreparedRead("B", 0x00, 0x00, 3));
    EXPECT_EQ(since.Names(), kLockCalls);
    EXPECT_EQ(fake::Sleeps().size(), 8u * (1 + 0x7FFF));
}

}  // namespace
