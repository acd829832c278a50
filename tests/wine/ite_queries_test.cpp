// ITE queries end to end: host -> real loader -> QUENTAR.dll -> simulated VIVUZORE.DLL.
#include <gtest/gtest.h>

#include "tests/wine/wine_support.h"

namespace {

struct BoardAnswers {
    const char* board;
    const char* model;  // the one ITE model name that must answer 1
};

constexpr const char* kModels[] = {"ITE_IT8703F", "ITE_IT8705F", "ITE_IT8707F", "ITE_IT8708F"};

TEST(IteQueries, EachChipAnswersItsOwnNameOnly) {
    const BoardAnswers boards[] = {
        {"it8703f.json", "ITE_IT8703F"},
        {"it8705f.json", "ITE_IT8705F"},
        {"it8707f.json", "ITE_IT8707F"},
        {"it8708f.json", "ITE_IT8708F"},
        {"ite-unknown.json", nullptr},
        {"ite-model-00.json", nullptr},  // register 0x21 = 0x00 with a version: no IT8703F
        {"empty.json", nullptr},
    };
    for (const BoardAnswers& b : boards) {
        wine::Quentar quentar(b.board);
        ASSERT_TRUE(quentar.Loaded()) << b.board;
        for (const char* model : kModels) {
            const int expected = b.model && std::string(model) == b.model ? 1 : 0;
            EXPECT_EQ(quentar.Ask(model), expected) << b.board << " " << model;
            EXPECT_EQ(quentar.LastWord(), 0u) << b.board << " " << model;
        }
    }
}

TEST(IteQueries, ReferenceBoardAnswersWithoutABoardFile) {
    wine::Quentar quentar;
    ASSERT_TRUE(quentar.Loaded());
    EXPECT_EQ(quentar.Ask("ITE_IT8705F"), 1);
    EXPECT_EQ(quentar.Ask("ITE_SCR"), 1);  // IT8705F with both smart-card bits set
    EXPECT_EQ(quentar.Ask("ITE_IT8707F"), 0);
    EXPECT_EQ(quentar.Ask("no key at all"), 0);
    EXPECT_EQ(quentar.LastWord(), 0u);
}

}  // namespace
