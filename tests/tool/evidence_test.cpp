// The tool's evidence held to the module it explains: the table of storage probes
// (tools/evidence.cpp) reads where each key's probe reads and predicts its answer for every
// sub-class, and the identification bytes of every Super I/O 1 on a shipped board name a
// chip the tool knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "backends/sim/sim.h"
#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"
#include "tools/core.h"
#include "tools/evidence.h"

namespace {

// Turns the accesses since the attach into the text form that tool::SuperIoReadings takes. Board
// clears the trace after attaching, so only the questions' own accesses are in it.
std::vector<std::string> TraceLines(const fixture::Board& board) {
    std::vector<std::string> lines;
    for (const sim::Access& access : board.Trace()) lines.push_back(sim::Describe(access));
    return lines;
}

// A key whose question reads one configuration register and touches no port is a class probe.
TEST(Evidence, EveryClassProbeOfTheModuleIsInTheToolsTableAtItsPlace) {
    for (const char* key : quentar_dispatch_keys) {
        // A new board for each key keeps the trace to that one question. It is destroyed at the
        // end of the pass, before the next is built, as Board requires.
        fixture::Board board{std::string("{}")};
        board.Ask(key);
        const auto& trace = board.Trace();
        // The size is tested first, so an empty trace is never indexed.
        const bool probe = trace.size() == 1 && trace[0].op == sim::Op::PciCfgRead;
        const tool::StorageProbe* row = tool::StorageProbeOf(key);
        // Checks both directions: a probe without a row fails, and so does a row whose key does
        // not probe. It has to be an ASSERT, because the lines below dereference `row` and rely on
        // the test having ended if it is null.
        ASSERT_EQ(probe, row != nullptr) << key;
        if (!probe) continue;
        // Configuration register 2 is the dword at offset 0x08, which holds the class code above
        // the revision.
        EXPECT_EQ(trace[0].reg, 2) << key;
        EXPECT_EQ(tool::PlaceText({trace[0].bus, trace[0].device, trace[0].function}),
                  tool::PlaceText(row->place))
            << key;
    }
}

// Builds one board per sub-class value with a storage function at every place in the table, then
// puts every probe's question to it.
TEST(Evidence, TheToolsBitsPredictEveryProbesAnswerForEverySubclass) {
    for (unsigned sub = 0; sub <= 0xFF; ++sub) {
        build::Board functions;
        std::vector<std::string> places;
        for (const tool::StorageProbe& probe : tool::kStorageProbes) {
            const std::string at = tool::PlaceText(probe.place);
            // Probes can share a place; the function is added once and answers for all of them.
            if (std::find(places.begin(), places.end(), at) != places.end()) continue;
            places.push_back(at);
            // The shift binds tighter than the OR. Base class 0x01 is mass storage and the
            // sub-class is the middle byte, so sub 0x04 gives 0x010400.
            functions.Add(build::PciFunction(at, 0x1234, 0x5678).Class(0x010000 | sub << 8));
        }
        fixture::Board board{std::string(functions)};
        // All the bits of the mask must be set, not just one: for a mask of 0x05, sub-class 0x07
        // expects 1 and 0x04 expects 0.
        for (const tool::StorageProbe& probe : tool::kStorageProbes)
            EXPECT_EQ(board.Ask(probe.key), (sub & probe.subclassBits) == probe.subclassBits)
                << probe.key << " with sub-class " << sub;
    }
}

TEST(Evidence, EverySuperIoOneOnAShippedBoardIsIdentifiedByItsBytes) {
    int identified = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUENTAR_SOURCE_DIR "/boards")) {
        if (entry.path().extension() != ".json") continue;
        for (const quentar_question& question : quentar_questions) {
            if (question.kind != QUENTAR_SUPER_IO && question.kind != QUENTAR_CARD_READER) continue;
            fixture::Board board(sim::LoadBoardFile(entry.path().string()));
            // Any other answer means the chip asked for was not found, so there is nothing to
            // identify.
            if (board.Ask(question.query) != 1) continue;
            const auto readings = tool::SuperIoReadings(TraceLines(board));
            EXPECT_TRUE(tool::IdentifiedText(readings, tool::KeyOf(question.query)))
                << question.query << " on " << entry.path().filename();
            ++identified;
        }
    }
    // Without this floor the test would pass having checked nothing, for example if every question
    // were answered 0.
    EXPECT_GT(identified, 10);
}

// The sentences of the readings, on boards where a chip answers a key not its own.
TEST(Evidence, ReadingsSayWhatAnsweredAndWhatItIsNot) {
    // `said` is the complete expected list in order, so a missing, extra or reordered sentence
    // fails the case.
    struct Case {
        const char* board;
        const char* query;
        std::vector<std::string> said;
    } cases[] = {
        {"ite-unknown.json", "ITE_IT8707F",
         {"an ITE-keyed chip answered ID 0x8712, version 0x01 at 0x2E: not a model QUENTAR "
          "knows"}},
        {"ite-unknown.json", "WINBOND_W83627GF",
         {"a Winbond-keyed chip answered ID 0x87 at 0x2E: not a W83627GF (ID 0x59)"}},
        {"w83627gf.json", "ITE_IT8707F",
         {"an ITE-keyed chip answered ID 0x59 at 0x2E: not an ITE chip (ID 0x87)"}},
        {"it8703f.json", "ITE_IT8703F",
         {"an ITE-keyed chip answered ID 0x87, version 0xFF at 0x2E: the ITE IT8703F"}},
        {"w83l518d-71-alt.json", "WINBOND_W83L518D_SD",
         {"nothing answered the key 0x83 0x83 at 0x2E (reads 0xFF)",
          "a Winbond-keyed chip answered ID 0x7111 at 0x4E: the Winbond W83L518D"}},
        {"empty.json", "WINBOND_W83L518D_MS",
         {"nothing answered the key 0x83 0x83 at 0x2E or 0x4E (reads 0xFF)"}},
    };
    for (const Case& c : cases) {
        fixture::Board board(
            sim::LoadBoardFile(QUENTAR_SOURCE_DIR "/boards/" + std::string(c.board)));
        // The answer is ignored on purpose: several cases ask for a chip that the board lacks, and
        // only the trace matters.
        board.Ask(c.query);
        const auto readings = tool::SuperIoReadings(TraceLines(board));
        // The wording depends on the key as well as the bytes: the chip in ite-unknown.json is an
        // unknown model to the ITE question, but "not a W83627GF" to the Winbond one.
        EXPECT_EQ(tool::ReadingsText(readings, tool::KeyOf(c.query)), c.said)
            << c.query << " on " << c.board;
    }
}

}  // namespace
