// ITE IT87 identification and the smart-card-reader check, against simulated chips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

using build::Board;
using build::Chip;
using sim::In;
using sim::Out;

// The bytes written to the index port before the first register index (0x20).
std::vector<std::uint8_t> KeyBytes(const std::vector<sim::Access>& trace) {
    // Takes the value of every access up to that index write, whatever its port or direction. A
    // stray read or a write to 0x2F before it would therefore show up as an extra key byte and
    // fail the comparison.
    std::vector<std::uint8_t> key;
    for (const sim::Access& a : trace) {
        if (a == Out(0x2E, 0x20)) break;
        key.push_back(static_cast<std::uint8_t>(a.value));
    }
    return key;
}

// The exit selects register 0x02 and writes 0x02 to it, and it must be the last two accesses. The
// size test comes first because size() - 2 on a shorter trace would wrap round.
bool EndsWithIteExit(const std::vector<sim::Access>& trace) {
    return trace.size() >= 2 && trace[trace.size() - 2] == Out(0x2E, 0x02) &&
           trace.back() == Out(0x2F, 0x02);
}

// The keys follow the models named in the query, not the chip on the board. When names of both
// kinds occur, 0x87, 0x87 goes out first and the IT8705F key after it, in whichever order the
// query names them.
const std::vector<std::uint8_t> k8787 = {0x87, 0x87};
const std::vector<std::uint8_t> k8705 = {0x87, 0x01, 0x55, 0x55};
const std::vector<std::uint8_t> kBoth = {0x87, 0x87, 0x87, 0x01, 0x55, 0x55};

// The whole exchange in order: four key writes, register 0x20 for the ITE identification, 0x22
// before 0x21, then the exit. The model comes from 0x20 = 0x87 and 0x21 = 0x05; the 0x02 in
// register 0x22 is only a version here.
TEST(DetectIteIt87, It8705fConversation) {
    fixture::Board board(Board(Chip("IT8705F").Registers({{0x22, 0x02}})));
    EXPECT_EQ(board.Ask("ITE_IT8705F"), 1);
    EXPECT_EQ(board.LastResultWord(), 0u);
    const std::vector<sim::Access> expected = {
        Out(0x2E, 0x87), Out(0x2E, 0x01), Out(0x2E, 0x55), Out(0x2E, 0x55),
        Out(0x2E, 0x20), In(0x2F, 0x87),  Out(0x2E, 0x22), In(0x2F, 0x02),
        Out(0x2E, 0x21), In(0x2F, 0x05),  Out(0x2E, 0x02), Out(0x2F, 0x02),
    };
    EXPECT_EQ(board.Trace(), expected);
    EXPECT_FALSE(board.Machine().SuperIoInConfigMode(0x2E));
}

struct IteCase {
    const char* what;
    std::string board;
    const char* query;
    int answer;
    std::vector<std::uint8_t> key;  // written to 0x2E before register 0x20 is read
    bool exit;                      // ends with the ITE exit sequence
};

TEST(DetectIteIt87, Cases) {
    // An ITE chip keyed 0x87, 0x87 whose register 0x22 reads 0xFF is an IT8703F, whatever
    // its register 0x21 says.
    const std::string it8703ByReg22 = Board(Chip("ITE").Registers({{0x21, 0x07}, {0x22, 0xFF}}));
    // The exit depends on register 0x20 reading 0x87, not on the answer: an IT8708F asked about as
    // ITE_IT8707F answers 0 and still gets the exit, while a Winbond chip or empty ports get none.
    const IteCase cases[] = {
        {"IT8703F named", Board(Chip("IT8703F")), "ITE_IT8703F", 1, k8787, true},
        {"IT8705F named", Board(Chip("IT8705F")), "ITE_IT8705F", 1, k8705, true},
        {"IT8707F named", Board(Chip("IT8707F")), "ITE_IT8707F", 1, k8787, true},
        {"IT8708F named", Board(Chip("IT8708F")), "ITE_IT8708F", 1, k8787, true},
        {"another model named", Board(Chip("IT8708F")), "ITE_IT8707F", 0, k8787, true},
        {"IT8703F, both keys", Board(Chip("IT8703F")), "ITE_IT8703F ITE_IT8705F", 1, kBoth, true},
        {"IT8705F, both keys", Board(Chip("IT8705F")), "ITE_IT8705F+ITE_IT8703F", 1, kBoth, true},
        {"IT8707F, one key for two names", Board(Chip("IT8707F")), "ITE_IT8707F ITE_IT8708F", 1,
         k8787, true},
        {"IT8708F, one key for two names", Board(Chip("IT8708F")), "ITE_IT8708FITE_IT8707F", 1,
         k8787, true},
        {"no model named: no key, chip stays asleep", Board(Chip("IT8705F")), "ITE_IT87", 0, {},
         false},
        {"IT8705F key does not wake an IT8707F", Board(Chip("IT8707F")), "ITE_IT8705F", 0, k8705,
         false},
        {"unknown ITE model", Board(Chip("ITE")), "ITE_IT8707F", 0, k8787, true},
        {"register 0x22 = 0xFF is an IT8703F", it8703ByReg22, "ITE_IT8707F", 0, k8787, true},
        {"register 0x22 = 0xFF answers the IT8703F name", it8703ByReg22, "ITE_IT8703F", 1, k8787,
         true},
        {"register 0x22 = 0xF0 is a version: the IT8707F it names",
         Board(Chip("IT8707F").Registers({{0x22, 0xF0}})), "ITE_IT8707F", 1, k8787, true},
        {"register 0x22 = 0xFE is a version, no IT8703F",
         Board(Chip("IT8707F").Registers({{0x22, 0xFE}})), "ITE_IT8703F", 0, k8787, true},
        {"register 0x21 = 0x00 beside a version is no IT8703F",
         Board(Chip("ITE").Registers({{0x21, 0x00}})), "ITE_IT8703F", 0, k8787, true},
        {"Winbond chip keyed alike is not an ITE", Board(Chip("W83627GF")), "ITE_IT8707F", 0, k8787,
         false},
        {"nothing at the ports", "{}", "ITE_IT8705F", 0, k8705, false},
    };
    // Each case has a board of its own, so a chip that one case leaves awake cannot answer in the
    // next.
    for (const IteCase& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Board board(c.board);
        EXPECT_EQ(board.Ask(c.query), c.answer);
        EXPECT_EQ(KeyBytes(board.Trace()), c.key);
        EXPECT_EQ(EndsWithIteExit(board.Trace()), c.exit);
        // The result word stays 0 even where the answer is 1; the answer travels in the return
        // value alone.
        EXPECT_EQ(board.LastResultWord(), 0u);
    }
}

// 0xFF in register 0x22 already settles the model, so the exchange goes straight to the exit:
// eight accesses, where the IT8705F takes twelve.
TEST(DetectIteIt87, IdentifiesAnIt8703fWithoutReadingRegister21) {
    fixture::Board board(Board(Chip("IT8703F")));
    EXPECT_EQ(board.Ask("ITE_IT8703F"), 1);
    const std::vector<sim::Access> expected = {
        Out(0x2E, 0x87), Out(0x2E, 0x87), Out(0x2E, 0x20), In(0x2F, 0x87),
        Out(0x2E, 0x22), In(0x2F, 0xFF),  Out(0x2E, 0x02), Out(0x2F, 0x02),
    };
    EXPECT_EQ(board.Trace(), expected);
}

TEST(DetectIteIt87, NoModelNamedStillReadsAChipLeftInConfigurationMode) {
    fixture::Board board(Board(Chip("IT8707F")));
    board.Machine().OutPort(0x2E, 0x87);  // some earlier conversation left it keyed
    board.Machine().OutPort(0x2E, 0x87);
    // Drops the setup from the trace, so that the first access checked below is the query's own.
    // That it is index 0x20 shows that no key was written.
    board.ClearTrace();
    EXPECT_EQ(board.Ask("ITE_IT87"), 0);
    EXPECT_EQ(board.Trace().front(), Out(0x2E, 0x20));
    EXPECT_TRUE(EndsWithIteExit(board.Trace()));
    EXPECT_FALSE(board.Machine().SuperIoInConfigMode(0x2E));
}

// The device is checked for answers of 0 as well, so a 0 that came from reading the wrong logical
// device still fails.
struct ScrCase {
    const char* what;
    std::string board;
    int answer;
    std::uint8_t device;  // logical device selected for the register 0xF1 read
};

std::string ScrBoard(const char* chip, std::uint8_t device, std::uint8_t f1) {
    return Board(Chip(chip).Ldn(device, {{0xF1, f1}}));
}

TEST(DetectIteScr, Cases) {
    // The values pin down the exact bits: 0x7F is all but bit 7 and 0xFB all but bit 2, so any
    // other bit being tested would turn those answers into 1. The IT8705F needs bits 2 and 3
    // together: 0x0C answers 1, 0x04 or 0x08 alone 0.
    const ScrCase cases[] = {
        {"IT8703F, bit 7 set", ScrBoard("IT8703F", 0x03, 0x80), 1, 0x03},
        {"IT8703F, bit 7 clear", ScrBoard("IT8703F", 0x03, 0x7F), 0, 0x03},
        {"IT8707F, bit 2 set", ScrBoard("IT8707F", 0x02, 0x04), 1, 0x02},
        {"IT8708F, bit 2 clear", ScrBoard("IT8708F", 0x02, 0xFB), 0, 0x02},
        {"IT8705F, bits 2 and 3", ScrBoard("IT8705F", 0x02, 0x0C), 1, 0x02},
        {"IT8705F, bit 2 only", ScrBoard("IT8705F", 0x02, 0x04), 0, 0x02},
        {"IT8705F, bit 3 only", ScrBoard("IT8705F", 0x02, 0x08), 0, 0x02},
    };
    for (const ScrCase& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Board board(c.board);
        EXPECT_EQ(board.Ask("ITE_SCR"), c.answer);
        EXPECT_EQ(board.Machine().SuperIoSelectedLdn(0x2E), c.device);
        EXPECT_TRUE(EndsWithIteExit(board.Trace()));
        EXPECT_FALSE(board.Machine().SuperIoInConfigMode(0x2E));
    }
}

// Every probe ends with the exit and puts the chip back to sleep, so the next probe, and then the
// check, must send the key again. That makes 10 + 10 + 8 = 28 accesses. No probe follows the first
// that answers 1, and the final read of 0x04 has bit 2 set.
TEST(DetectIteScr, It8707fConversationAfterTheFirstProbeFails) {
    fixture::Board board(ScrBoard("IT8707F", 0x02, 0x04));
    EXPECT_EQ(board.Ask("ITE_SCR"), 1);
    const std::vector<sim::Access> expected = {
        // Probe 1, "ITE_IT8703F": an IT8707F, so 0, with the exit.
        Out(0x2E, 0x87), Out(0x2E, 0x87), Out(0x2E, 0x20), In(0x2F, 0x87), Out(0x2E, 0x22),
        In(0x2F, 0x01), Out(0x2E, 0x21), In(0x2F, 0x07), Out(0x2E, 0x02), Out(0x2F, 0x02),
        // Probe 2, "ITE_IT8707F": 1.
        Out(0x2E, 0x87), Out(0x2E, 0x87), Out(0x2E, 0x20), In(0x2F, 0x87), Out(0x2E, 0x22),
        In(0x2F, 0x01), Out(0x2E, 0x21), In(0x2F, 0x07), Out(0x2E, 0x02), Out(0x2F, 0x02),
        // The check itself: key again, logical device 2, register 0xF1, exit.
        Out(0x2E, 0x87), Out(0x2E, 0x87), Out(0x2E, 0x07), Out(0x2F, 0x02), Out(0x2E, 0xF1),
        In(0x2F, 0x04), Out(0x2E, 0x02), Out(0x2F, 0x02),
    };
    EXPECT_EQ(board.Trace(), expected);
}

// Register 0x20 reads 0xFF instead of 0x87, so each probe stops there, with no further register
// read and no exit. Three probes of four accesses and one of six make 18, and no logical device is
// selected.
TEST(DetectIteScr, NothingAtThePortsRunsTheFourProbesAndNothingMore) {
    fixture::Board board("{}");
    EXPECT_EQ(board.Ask("ITE_SCR"), 0);
    const std::vector<sim::Access> probe8787 = {Out(0x2E, 0x87), Out(0x2E, 0x87),
                                                Out(0x2E, 0x20), In(0x2F, 0xFF)};
    std::vector<sim::Access> expected;
    // The three models that share the 0x87, 0x87 key are probed first and the IT8705F last, so its
    // longer key closes the trace.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), probe8787.begin(), probe8787.end());
    for (std::uint8_t b : k8705) expected.push_back(Out(0x2E, b));
    expected.push_back(Out(0x2E, 0x20));
    expected.push_back(In(0x2F, 0xFF));
    EXPECT_EQ(board.Trace(), expected);
}

}  // namespace
