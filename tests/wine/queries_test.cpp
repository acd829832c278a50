// Queries end to end: host -> real loader -> QUENTAR.dll -> simulated VIVUZORE.DLL. One table of
// boards, each loaded once, with the queries asked on it in order and their answers; every call
// also leaves the result word 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wine/wine_support.h"

namespace {

struct Asked {
    const char* query;
    int answer;
};

struct BoardAnswers {
    const char* board;  // a file under boards/, or "" for the built-in reference board
    std::vector<Asked> asked;
};

// The four ITE model names in turn, with what each answers.
std::vector<Asked> IteModels(int it8703f, int it8705f, int it8707f, int it8708f) {
    return {{"ITE_IT8703F", it8703f},
            {"ITE_IT8705F", it8705f},
            {"ITE_IT8707F", it8707f},
            {"ITE_IT8708F", it8708f}};
}

const BoardAnswers kBoards[] = {
    // Each ITE chip answers its own model's name only.
    {"it8703f.json", IteModels(1, 0, 0, 0)},
    {"it8705f.json", IteModels(0, 1, 0, 0)},
    {"it8707f.json", IteModels(0, 0, 1, 0)},
    {"it8708f.json", IteModels(0, 0, 0, 1)},
    {"ite-unknown.json", IteModels(0, 0, 0, 0)},
    {"ite-model-00.json", IteModels(0, 0, 0, 0)},  // register 0x21 = 0x00 with a version
    {"empty.json", IteModels(0, 0, 0, 0)},
    // Without a board file: an IT8705F with both smart-card bits set.
    {"", {{"ITE_IT8705F", 1}, {"ITE_SCR", 1}, {"ITE_IT8707F", 0}, {"no key at all", 0}}},

    // A W83627GF at 0x2E with its smart-card reader inactive, and the card reader at 0x4E/0x4F,
    // reached only by falling back from the primary pair, with Memory Stick on and SD off.
    {"w83627gf-w83l518d-51.json", {{"WINBOND_W83L518D MS", 1}, {"WINBOND_W83627GF", 1}}},

    // Every board row of the hardware monitor on its board, and another row's query there.
    {"board-q7m.json", {{"WINBOND_W83791SD_Q7M", 1}, {"WINBOND_W83791SD_Q7M210", 0}}},
    {"board-q7m210.json", {{"WINBOND_W83791SD_Q7M210", 1}, {"WINBOND_W83791SD_Q7M", 0}}},
    {"board-q7m480.json", {{"WINBOND_W83791SD_Q7M480", 1}, {"WINBOND_W83791SD_T9D740", 0}}},
    {"board-n3h570.json", {{"WINBOND_W83791SD_N3H570", 1}, {"WINBOND_W83791SD_T9D740", 0}}},
    {"board-t9d740.json", {{"WINBOND_W83791SD_T9D740", 1}, {"WINBOND_W83791SD_N3H570", 0}}},
    {"board-r2l650.json", {{"WINBOND_W83791SD_R2L650", 1}, {"WINBOND_W83791SD_Q7M", 0}}},
    {"board-r2l650-k.json", {{"WINBOND_W83791SD_R2L650-K", 1}, {"WINBOND_W83791SD", 0}}},

    // A class-code probe, one configuration read through the library: AHCI mode is sub-class
    // 0x06, which also carries the RAID bit.
    {"storage-uli-ahci.json",
     {{"ULI_AHCI", 1}, {"ULI_RAID", 1}, {"SIS_R", 0}, {"W6GX_JMICRON_AHCI", 0}}},
    // The Promise scan, mechanism #1 through the library's 32-bit write and 16-bit read: the
    // walk passes a silent function and an ATA100 device before the RAID0 controller on bus 1.
    {"promise-several.json",
     {{"PROMISE_ATA100", 1}, {"PROMISE_RAID0", 1}, {"PROMISE_RAID", 0}, {"PROMISE_", 0}}},
};

TEST(Queries, EveryBoardGivesItsAnswers) {
    for (const BoardAnswers& b : kBoards) {
        const std::string board = *b.board ? b.board : "the built-in reference board";
        wine::Quentar quentar(b.board);
        ASSERT_TRUE(quentar.Loaded()) << board;
        for (const Asked& a : b.asked) {
            EXPECT_EQ(quentar.Ask(a.query), a.answer) << board << " " << a.query;
            EXPECT_EQ(quentar.LastWord(), 0u) << board << " " << a.query;
        }
    }
}

}  // namespace
