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
#include "tools/closing.h"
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

// The questions asked one after the other on `board`, each with the lines of its trace as the
// tool reads them; none when `traced` is false, as from a library that keeps no trace.
std::vector<tool::Answer> AskedWithTraces(fixture::Board& board,
                                          const std::vector<std::string>& queries, bool traced) {
    std::vector<tool::Answer> asked;
    for (const std::string& query : queries) {
        board.ClearTrace();
        tool::Answer answer;
        answer.query = query;
        answer.answer = board.Ask(query);
        if (traced)
            for (const sim::Access& access : board.Trace()) answer.trace.push_back(sim::Describe(access));
        asked.push_back(answer);
    }
    return asked;
}

struct ChipModes {
    bool at2e, at4e;  // in configuration mode
    bool operator==(const ChipModes& o) const { return at2e == o.at2e && at4e == o.at4e; }
};
ChipModes ModesOf(const sim::Machine& machine) {
    return {machine.SuperIoInConfigMode(0x2E), machine.SuperIoInConfigMode(0x4E)};
}

// The runs whose questions the tool chooses: the survey, with each --mainboard, and --keys.
std::vector<std::pair<std::string, std::vector<std::string>>> ToolRuns() {
    std::vector<std::pair<std::string, std::vector<std::string>>> runs{
        {"--survey", Queries(tool::SurveyQuestions(std::nullopt))},
        {"--keys", {std::begin(quentar_dispatch_keys), std::end(quentar_dispatch_keys)}}};
    for (const std::string& name : tool::Mainboards())
        runs.push_back({"--survey --mainboard " + name, Queries(tool::SurveyQuestions(name))});
    return runs;
}

// With its closing questions, a run leaves every chip asleep that was asleep when it began,
// whether the closing is told from the traces or asked without them; without the closing
// some shipped board is left with a chip in configuration mode.
TEST(Survey, LeavesEveryChipAsItFoundIt) {
    int leftAwakeWithoutClosing = 0;
    for (const auto& board : ShippedBoards()) {
        for (const auto& [run, queries] : ToolRuns()) {
            for (bool traced : {true, false}) {
                fixture::Board one(sim::LoadBoardFile(board.string()));
                const ChipModes before = ModesOf(one.Machine());
                const auto asked = AskedWithTraces(one, queries, traced);
                leftAwakeWithoutClosing += !(ModesOf(one.Machine()) == before);
                for (const tool::Closing& closing : tool::ClosingQuestions(asked))
                    one.Ask(closing.query);
                const ChipModes after = ModesOf(one.Machine());
                EXPECT_TRUE(after == before)
                    << board.filename() << " " << run << (traced ? "" : ", untraced")
                    << ": 0x2E " << (after.at2e ? "awake" : "asleep") << ", 0x4E "
                    << (after.at4e ? "awake" : "asleep");
            }
        }
    }
    EXPECT_GT(leftAwakeWithoutClosing, 0) << "no board shows what the closing is for";
}

// The closing told from the traces asks only where a chip was left awake; a run interrupted
// before its first question asks none.
TEST(Survey, AClosingToldFromTheTracesAsksNothingWhereNothingWasLeftAwake) {
    EXPECT_TRUE(tool::ClosingQuestions({}).empty());
    for (const auto& board : ShippedBoards()) {
        fixture::Board one(sim::LoadBoardFile(board.string()));
        const auto asked = AskedWithTraces(one, Queries(tool::SurveyQuestions(std::nullopt)), true);
        EXPECT_EQ(tool::ClosingQuestions(asked).empty(), !one.Machine().SuperIoInConfigMode(0x2E))
            << board.filename();
    }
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
