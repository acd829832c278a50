// Storage queries end to end: a class-code probe (one configuration read through the library)
// and the Promise scan (mechanism #1 through the library's 32-bit write and 16-bit read).
#include <gtest/gtest.h>

#include "tests/wine/wine_support.h"

namespace {

struct Expect {
    const char* query;
    int answer;
};

void AskAll(const char* board, std::initializer_list<Expect> expectations) {
    wine::Quentar quentar(board);
    ASSERT_TRUE(quentar.Loaded()) << board;
    for (const Expect& e : expectations) {
        EXPECT_EQ(quentar.Ask(e.query), e.answer) << board << " " << e.query;
        EXPECT_EQ(quentar.LastWord(), 0u) << board << " " << e.query;
    }
}

// AHCI mode is sub-class 0x06, which also carries the RAID bit.
TEST(StorageQueries, UliControllerInAhciMode) {
    AskAll("storage-uli-ahci.json",
           {{"ULI_AHCI", 1}, {"ULI_RAID", 1}, {"SIS_R", 0}, {"W6GX_JMICRON_AHCI", 0}});
}

// The walk passes a silent function and an ATA100 device before the RAID0 controller on bus 1.
TEST(StorageQueries, PromiseControllersInWalkOrder) {
    AskAll("promise-several.json", {{"PROMISE_ATA100", 1},
                                    {"PROMISE_RAID0", 1},
                                    {"PROMISE_RAID", 0},
                                    {"PROMISE_", 0}});
}

}  // namespace
