// Winbond queries end to end: host -> real loader -> QUENTAR.dll -> simulated VIVUZORE.DLL.
#include <gtest/gtest.h>

#include "tests/wine/wine_support.h"

namespace {

// A W83627GF at 0x2E with its smart-card reader inactive, and the card reader at 0x4E/0x4F,
// reached only by falling back from the primary pair, with Memory Stick on and SD off.
TEST(WinbondQueries, CardReaderAndW83627gfOnOneBoard) {
    wine::Quentar quentar("w83627gf-w83l518d-51.json");
    ASSERT_TRUE(quentar.Loaded());
    EXPECT_EQ(quentar.Ask("WINBOND_W83L518D MS"), 1);
    EXPECT_EQ(quentar.LastWord(), 0u);
    EXPECT_EQ(quentar.Ask("WINBOND_W83627GF"), 1);
    EXPECT_EQ(quentar.LastWord(), 0u);
}

}  // namespace
