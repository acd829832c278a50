// The survey's questions against the module on simulated boards: asked one after the other in
// the survey's order, each gets the answer it gets alone on a freshly powered board; and every
// question can answer 1 on some shipped board.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backends/sim/sim.h"
#include "tests/support/board_fixture.h"
#include "tools/core.h"

namespace {

std::vector<std::filesystem::path> ShippedBoards() {
    std::vector<std::filesystem::path> boards;
    for (const auto& entry : std::filesystem::directory_iterator(QUENTAR_SOURCE_DIR "/boards"))
        if (entry.path().extension() == ".json") boards.push_back(entry.path());
    return boards;
}

std::vector<std::string> Queries(const std::vector<const quentar_question*>& questions) {
    std::vector<std::string> queries;
    for (const quentar_question* question : questions) queries.push_back(question->query);
    return queries;
}

// Each query on a board of its own, as the machine was at power-up.
std::map<std::string, int> AskedAlone(const std::filesystem::path& board,
                                      const std::vector<std::string>& queries) {
    std::map<std::string, int> answers;
    for (const std::string& query : queries) {
        fixture::Board fresh(sim::LoadBoardFile(board.string()));
        answers[query] = fresh.Ask(query);
    }
    return answers;
}

std::map<std::string, int> AskedInTurn(const std::filesystem::path& board,
                                       const std::vector<std::string>& queries) {
    fixture::Board one(sim::LoadBoardFile(board.string()));
    std::map<std::string, int> answers;
    for (const std::string& query : queries) answers[query] = one.Ask(query);
    return answers;
}

TEST(Survey, InItsOrderEveryQuestionGetsItsFreshBoardAnswer) {
    std::vector<std::optional<std::string>> mainboards{std::nullopt};
    for (const std::string& name : tool::Mainboards()) mainboards.push_back(name);
    for (const auto& board : ShippedBoards()) {
        for (const auto& mainboard : mainboards) {
            const auto queries = Queries(tool::SurveyQuestions(mainboard));
            EXPECT_EQ(AskedInTurn(board, queries), AskedAlone(board, queries))
                << board.filename() << " with --mainboard " << mainboard.value_or("(none)");
        }
    }
}

// A mainboard's name is asked whole: Q7M is not Q7M210 or Q7M480, and R2L650 does not run
// R2L650-K's Super I/O write.
TEST(Survey, AMainboardAsksThatBoardsQuestionAlone) {
    for (const std::string& name : tool::Mainboards()) {
        std::vector<std::string> monitor, named;
        for (const quentar_question* question : tool::SurveyQuestions(name))
            if (question->kind == QUENTAR_MONITOR) monitor.push_back(question->query);
        for (const quentar_question& question : quentar_questions)
            if (question.mainboard && name == question.mainboard) named.push_back(question.query);
        ASSERT_EQ(named.size(), 1u) << name;
        EXPECT_EQ(monitor, named) << "--mainboard " << name;
    }
}

// The board of the order's reason: an ITE chip keyed as the W83627GF is at 0x2E, the card
// reader at 0x4E. Its SD function is found in the survey's order, and missed when the
// W83627GF (or an ITE question on the W83627GF's board) is asked first.
TEST(Survey, AsksTheCardReaderBeforeAnythingThatLeavesAChipAwake) {
    struct Case {
        const char* board;
        const char* before;
        const char* reader;
    } cases[] = {
        {"it8707f-w83l518d-71-alt.json", "WINBOND_W83627GF", "WINBOND_W83L518D_SD"},
        {"w83627gf-w83l518d-51.json", "ITE_SCR", "WINBOND_W83L518D_MS"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path board = std::string(QUENTAR_SOURCE_DIR "/boards/") + c.board;
        EXPECT_EQ(AskedAlone(board, {c.reader})[c.reader], 1) << c.board;
        EXPECT_EQ(AskedInTurn(board, {c.before, c.reader})[c.reader], 0)
            << c.board << ": the board no longer shows why the order matters";
        EXPECT_EQ(AskedInTurn(board, Queries(tool::SurveyQuestions(std::nullopt)))[c.reader], 1)
            << c.board;
    }
}

TEST(Survey, EveryQuestionAnswersOneOnSomeShippedBoard) {
    std::map<std::string, bool> seen;
    for (const auto& board : ShippedBoards())
        for (const quentar_question& question : quentar_questions)
            if (!seen[question.query] && AskedAlone(board, {question.query})[question.query] == 1)
                seen[question.query] = true;
    for (const quentar_question& question : quentar_questions)
        EXPECT_TRUE(seen[question.query]) << question.query << " answers 1 on no shipped board";
}

}  // namespace
