// The Winbond card reader (W83L518D, both identifications, either port pair) and the
// W83627GF with its smart-card reader, against simulated chips.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

using build::Board;
using build::Chip;
using sim::In;
using sim::Out;

const char* const kMs = "WINBOND_W83L518D MS";
const char* const kSd = "WINBOND_W83L518D SD";
const char* const kSdAndMs = "WINBOND_W83L518D SD MS";  // "MS" decides, wherever it stands
const char* const kNoFunction = "WINBOND_W83L518D";
const char* const kGf = "WINBOND_W83627GF";
const char* const kScr = "WINBOND_W83627GF SCR";

// Identification 0x51: register 0x21 and register 0x30 of logical device 1 (bit 1 Memory
// Stick, bit 0 SD).
Chip L51(std::uint16_t port, std::uint8_t reg21, std::uint8_t ldn1) {
    return Chip("W83L518D-51", port).Registers({{0x21, reg21}}).Ldn(0x01, {{0x30, ldn1}});
}
// Identification 0x71: register 0x21 and register 0x30 of logical devices 1 (Memory Stick)
// and 3 (SD).
Chip L71(std::uint16_t port, std::uint8_t reg21, std::uint8_t ldn1, std::uint8_t ldn3) {
    return Chip("W83L518D-71", port)
        .Registers({{0x21, reg21}})
        .Ldn(0x01, {{0x30, ldn1}})
        .Ldn(0x03, {{0x30, ldn3}});
}
// W83627GF at 0x2E (unless moved): register 0x30 of the smart-card reader, logical device 0x0B.
Chip Gf(std::uint8_t ldn0b, std::uint16_t port = 0x2E) {
    return Chip("W83627GF", port).Ldn(0x0B, {{0x30, ldn0b}});
}

int WinbondExits(const std::vector<sim::Access>& trace, std::uint16_t indexPort) {
    int exits = 0;
    for (const sim::Access& a : trace) exits += a == Out(indexPort, 0xAA) ? 1 : 0;
    return exits;
}

struct AnswerCase {
    const char* what;
    std::string board;
    const char* query;
    int answer;
    std::uint16_t exitPort;  // the index port of the pair in use: the one that gets 0xAA
};

TEST(WinbondDetectors, AnswersAndExitOnEveryPath) {
    const std::string ms51 = Board(L51(0x2E, 0x80, 0x02));
    const std::string sd51 = Board(L51(0x2E, 0x80, 0x01));
    const std::string both51 = Board(L51(0x2E, 0x80, 0x03));
    const std::string ms71 = Board(L71(0x2E, 0x11, 0x01, 0x00));
    const std::string sd71 = Board(L71(0x2E, 0x12, 0x00, 0x01));
    const std::string bit0Clear71 = Board(L71(0x2E, 0x11, 0xFE, 0xFE));
    const Chip sdAt4E = L71(0x4E, 0x11, 0x00, 0x01);
    const std::string allReadZero = Board().Fault("reads_zero");
    const AnswerCase cases[] = {
        {"0x51, Memory Stick bit set", ms51, kMs, 1, 0x2E},
        {"0x51, SD bit clear", ms51, kSd, 0, 0x2E},
        {"0x51, SD bit set", sd51, kSd, 1, 0x2E},
        {"0x51, Memory Stick bit clear", sd51, kMs, 0, 0x2E},
        {"0x51, MS decides over SD (bit 1 clear)", sd51, kSdAndMs, 0, 0x2E},
        {"0x51, MS decides over SD (bit 1 set)", ms51, kSdAndMs, 1, 0x2E},
        {"0x51, both enabled, MS", both51, kMs, 1, 0x2E},
        {"0x51, both enabled, SD", both51, kSd, 1, 0x2E},
        {"0x51, no function named", both51, kNoFunction, 0, 0x2E},
        {"0x51, names are case-sensitive", both51, "WINBOND_W83L518D ms sd", 0, 0x2E},
        {"0x51, register 0x21 bit 7 clear", Board(L51(0x2E, 0x7F, 0x03)), kSd, 0, 0x2E},
        {"0x51, only bit 7 of register 0x21 counts", Board(L51(0x2E, 0xC5, 0x01)), kSd, 1,
         0x2E},
        {"0x71/0x11, Memory Stick in device 1", ms71, kMs, 1, 0x2E},
        {"0x71/0x11, SD in device 3 disabled", ms71, kSd, 0, 0x2E},
        {"0x71, MS decides: device 1", ms71, kSdAndMs, 1, 0x2E},
        {"0x71/0x12, SD in device 3", sd71, kSd, 1, 0x2E},
        {"0x71/0x12, Memory Stick disabled", sd71, kMs, 0, 0x2E},
        {"0x71, MS decides: device 1 disabled", sd71, kSdAndMs, 0, 0x2E},
        {"0x71, bit 0 only, MS", bit0Clear71, kMs, 0, 0x2E},
        {"0x71, bit 0 only, SD", bit0Clear71, kSd, 0, 0x2E},
        {"0x71, register 0x21 = 0x10", Board(L71(0x2E, 0x10, 0x01, 0x01)), kMs, 0, 0x2E},
        {"0x71, register 0x21 = 0x13", Board(L71(0x2E, 0x13, 0x01, 0x01)), kSd, 0, 0x2E},
        {"0x71, no function named, selected device active",
         Board(L71(0x2E, 0x11, 0x01, 0x01).Registers({{0x07, 0x03}})), kNoFunction, 0,
         0x2E},
        {"0x71 at 0x4E", Board(sdAt4E), kSd, 1, 0x4E},
        {"0x51 at 0x4E", Board(L51(0x4E, 0x80, 0x02)), kMs, 1, 0x4E},
        {"0x00 at 0x2F falls back like 0xFF",
         Board(Chip("W83L518D-51").Registers({{0x20, 0x00}}), sdAt4E), kSd, 1,
         0x4E},
        {"another identification at 0x2E keeps the primary pair",
         Board(Chip("W83L518D-51").Registers({{0x20, 0x52}}), sdAt4E), kSd, 0,
         0x2E},
        {"card reader: nothing at either pair", "{}", kMs, 0, 0x4E},
        {"card reader: every read 0x00", allReadZero, kSd, 0, 0x4E},
        {"W83627GF does not wake on the card reader's key", Board(Gf(0x01)), kMs, 0, 0x4E},
        {"W83627GF present", Board(Gf(0x01)), kGf, 1, 0x2E},
        {"W83627GF smart-card reader active", Board(Gf(0x01)), kScr, 1, 0x2E},
        {"W83627GF present, smart-card reader inactive", Board(Gf(0x00)), kGf, 1, 0x2E},
        {"W83627GF smart-card reader inactive", Board(Gf(0x00)), kScr, 0, 0x2E},
        {"W83627GF smart-card reader, bit 0 only", Board(Gf(0xFE)), kScr, 0, 0x2E},
        {"W83627GF: \"SCR\" anywhere", Board(Gf(0x00)), "SCR_WINBOND_W83627GF", 0, 0x2E},
        {"W83627GF only looked for at 0x2E", Board(Gf(0x01, 0x4E)), kGf, 0, 0x2E},
        {"card reader does not wake on the W83627GF key", both51, kGf, 0, 0x2E},
        {"W83627GF: nothing there", "{}", kScr, 0, 0x2E},
        {"W83627GF: every read 0x00", allReadZero, kGf, 0, 0x2E},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Board board(c.board);
        EXPECT_EQ(board.Ask(c.query), c.answer);
        EXPECT_EQ(board.LastResultWord(), 0u);
        const std::vector<sim::Access>& trace = board.Trace();
        const std::uint16_t otherPort = c.exitPort == 0x2E ? 0x4E : 0x2E;
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), Out(c.exitPort, 0xAA));
        EXPECT_EQ(WinbondExits(trace, c.exitPort), 1);
        EXPECT_EQ(WinbondExits(trace, otherPort), 0);
        EXPECT_FALSE(board.Machine().SuperIoInConfigMode(c.exitPort));
    }
}

struct ConversationCase {
    const char* what;
    std::string board;
    const char* query;
    int answer;
    std::vector<sim::Access> trace;
};

TEST(WinbondDetectors, Conversations) {
    const ConversationCase cases[] = {
        {"fall-back to 0x4E/0x4F, 0x71, SD",
         Board(L71(0x4E, 0x12, 0x00, 0x01)),
         kSd,
         1,
         {Out(0x2E, 0x83), Out(0x2E, 0x83), Out(0x2E, 0x20), In(0x2F, 0xFF),  //
          Out(0x4E, 0x83), Out(0x4E, 0x83), Out(0x4E, 0x20), In(0x4F, 0x71),  //
          Out(0x4E, 0x21), In(0x4F, 0x12), Out(0x4E, 0x07), Out(0x4F, 0x03),  //
          Out(0x4E, 0x30), In(0x4F, 0x01), Out(0x4E, 0xAA)}},
        {"0x71, no function named: no device selected, register 0x30 not read",
         Board(L71(0x2E, 0x11, 0x01, 0x01)),
         kNoFunction,
         0,
         {Out(0x2E, 0x83), Out(0x2E, 0x83), Out(0x2E, 0x20), In(0x2F, 0x71),  //
          Out(0x2E, 0x21), In(0x2F, 0x11), Out(0x2E, 0xAA)}},
        {"0x51, no function named: device 1 selected and read all the same",
         Board(L51(0x2E, 0x80, 0x03)),
         kNoFunction,
         0,
         {Out(0x2E, 0x83), Out(0x2E, 0x83), Out(0x2E, 0x20), In(0x2F, 0x51),  //
          Out(0x2E, 0x21), In(0x2F, 0x80), Out(0x2E, 0x07), Out(0x2F, 0x01),  //
          Out(0x2E, 0x30), In(0x2F, 0x03), Out(0x2E, 0xAA)}},
        {"0x51 with bit 7 of register 0x21 clear selects no device",
         Board(L51(0x2E, 0x7F, 0x03)),
         kMs,
         0,
         {Out(0x2E, 0x83), Out(0x2E, 0x83), Out(0x2E, 0x20), In(0x2F, 0x51),  //
          Out(0x2E, 0x21), In(0x2F, 0x7F), Out(0x2E, 0xAA)}},
        {"unknown identification: register 0x21 not read",
         Board(Chip("W83L518D-71").Registers({{0x20, 0x72}})),
         kMs,
         0,
         {Out(0x2E, 0x83), Out(0x2E, 0x83), Out(0x2E, 0x20), In(0x2F, 0x72),  //
          Out(0x2E, 0xAA)}},
        {"card reader nowhere: one try per pair, exit at 0x4E only",
         "{}",
         kSd,
         0,
         {Out(0x2E, 0x83), Out(0x2E, 0x83), Out(0x2E, 0x20), In(0x2F, 0xFF),  //
          Out(0x4E, 0x83), Out(0x4E, 0x83), Out(0x4E, 0x20), In(0x4F, 0xFF),  //
          Out(0x4E, 0xAA)}},
        {"W83627GF smart-card reader",
         Board(Gf(0x01)),
         kScr,
         1,
         {Out(0x2E, 0x87), Out(0x2E, 0x87), Out(0x2E, 0x20), In(0x2F, 0x59),  //
          Out(0x2E, 0x07), Out(0x2F, 0x0B), Out(0x2E, 0x30), In(0x2F, 0x01),  //
          Out(0x2E, 0xAA)}},
        {"W83627GF on its identification alone",
         Board(Gf(0x00)),
         kGf,
         1,
         {Out(0x2E, 0x87), Out(0x2E, 0x87), Out(0x2E, 0x20), In(0x2F, 0x59),  //
          Out(0x2E, 0xAA)}},
    };
    for (const ConversationCase& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Board board(c.board);
        EXPECT_EQ(board.Ask(c.query), c.answer);
        EXPECT_EQ(board.Trace(), c.trace);
    }
}

TEST(WinbondDetectors, CardReaderSelectionStaysAfterTheCall) {
    fixture::Board board(Board(L71(0x2E, 0x11, 0x01, 0x01)));
    EXPECT_EQ(board.Ask(kSd), 1);
    EXPECT_EQ(board.Machine().SuperIoSelectedLdn(0x2E), 0x03);
    EXPECT_EQ(board.Ask(kNoFunction), 0);  // selects nothing, so device 3 stays selected
    EXPECT_EQ(board.Machine().SuperIoSelectedLdn(0x2E), 0x03);
    EXPECT_EQ(board.Ask(kMs), 1);
    EXPECT_EQ(board.Machine().SuperIoSelectedLdn(0x2E), 0x01);
}

// The ITE probe's key 0x87, 0x87 also wakes the W83627GF; the ITE detector, finding no ITE
// identification, leaves it in configuration mode. The next W83627GF query keys it again
// (harmless: a chip in configuration mode takes the key bytes as register indexes) and exits.
TEST(WinbondDetectors, W83627gfLeftAwakeByAnIteProbeStillAnswers) {
    fixture::Board board(Board(Gf(0x01)));
    EXPECT_EQ(board.Ask("ITE_IT8707F"), 0);
    EXPECT_TRUE(board.Machine().SuperIoInConfigMode(0x2E));
    EXPECT_EQ(board.Ask(kScr), 1);
    EXPECT_FALSE(board.Machine().SuperIoInConfigMode(0x2E));
    EXPECT_EQ(board.Ask("ITE_IT8705F"), 0);  // the other ITE key does not wake it
    EXPECT_FALSE(board.Machine().SuperIoInConfigMode(0x2E));
}

struct BoardFileCase {
    const char* file;
    int ms, sd, noFunction, gf, scr;
};

TEST(WinbondDetectors, BoardFiles) {
    const BoardFileCase cases[] = {
        {"w83l518d-51.json", 1, 1, 0, 0, 0},
        {"w83l518d-71.json", 0, 1, 0, 0, 0},
        {"w83l518d-71-alt.json", 1, 1, 0, 0, 0},
        {"w83627gf.json", 0, 0, 0, 1, 1},
        {"w83627gf-w83l518d-51.json", 1, 0, 0, 1, 0},
        {"empty.json", 0, 0, 0, 0, 0},
    };
    for (const BoardFileCase& c : cases) {
        SCOPED_TRACE(c.file);
        fixture::Board board(
            sim::LoadBoardFile(std::string(QUENTAR_SOURCE_DIR "/boards/") + c.file));
        EXPECT_EQ(board.Ask(kMs), c.ms);
        EXPECT_EQ(board.Ask(kSd), c.sd);
        EXPECT_EQ(board.Ask(kNoFunction), c.noFunction);
        EXPECT_EQ(board.Ask(kGf), c.gf);
        EXPECT_EQ(board.Ask(kScr), c.scr);
    }
}

}  // namespace
