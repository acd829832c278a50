// Boards saved from a run (backends/sim/recorder.h) and played again: asked the same questions
// in the same order, the saved board gives the same answers, the same trace and the same
// sleeps as the machine it was saved from.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "backends/sim/recorder.h"
#include "quentar.h"
#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"
#include "tests/support/cases.h"

namespace {

// What one run of the questions showed.
struct Asked {
    std::vector<std::string> attach;
    std::vector<int> answers;
    std::vector<std::pair<unsigned, std::string>> refused;  // how many, and the first's reason
    std::vector<std::vector<std::string>> traces;
    std::vector<std::uint32_t> sleeps;
};

std::pair<unsigned, std::string> Refusals(sim::Machine& machine) {
    char reason[256];
    const unsigned count = machine.TakeRefusals(reason, sizeof reason);
    return {count, reason};
}

std::vector<std::string> Lines(const sim::Machine& machine, const std::vector<sim::Access>& trace) {
    std::vector<std::string> lines;
    lines.reserve(trace.size());
    for (const sim::Access& a : trace) lines.push_back(machine.Line(a));
    return lines;
}

Asked Ask(const std::string& json, const std::vector<std::string>& queries) {
    fixture::Board board(json);
    Asked run;
    run.attach = Lines(board.Machine(), board.AttachTrace());
    Refusals(board.Machine());
    for (const std::string& query : queries) {
        run.answers.push_back(board.Ask(query));
        run.refused.push_back(Refusals(board.Machine()));
        run.traces.push_back(Lines(board.Machine(), board.Trace()));
        board.ClearTrace();
    }
    run.sleeps = fake::Sleeps();
    return run;
}

sim::Observation Observed(const Asked& run, const std::vector<std::string>& queries) {
    sim::Observation seen;
    seen.version = "0.0-test";
    seen.date = "2025-01-01";
    seen.attachTrace = run.attach;
    for (std::size_t i = 0; i < queries.size(); ++i)
        seen.questions.push_back({queries[i], run.answers[i], run.refused[i].first,
                                  run.refused[i].second, run.traces[i]});
    return seen;
}

// The survey's questions: every one but the hardware monitor's, and that one only for the
// named mainboard.
std::vector<std::string> SurveyQueries(const char* mainboard) {
    std::vector<std::string> queries;
    for (const quentar_question& q : quentar_questions)
        if (q.kind != QUENTAR_MONITOR || (mainboard && std::string(mainboard) == q.mainboard))
            queries.push_back(q.query);
    return queries;
}

std::vector<const char*> Mainboards() {
    std::vector<const char*> boards{nullptr};
    for (const quentar_question& q : quentar_questions)
        if (q.kind == QUENTAR_MONITOR) boards.push_back(q.mainboard);
    return boards;
}

// Where two traces first part, in words; empty when they are the same.
std::string Parting(const std::vector<std::string>& was, const std::vector<std::string>& now) {
    for (std::size_t i = 0; i < std::max(was.size(), now.size()); ++i) {
        const std::string a = i < was.size() ? was[i] : "(nothing)";
        const std::string b = i < now.size() ? now[i] : "(nothing)";
        if (a != b)
            return "access " + std::to_string(i + 1) + " of " + std::to_string(was.size()) +
                   ": was '" + a + "', replays as '" + b + "'";
    }
    return "";
}

std::string Joined(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& note : notes) text += "\n  " + note;
    return text;
}

// Saves the run of `queries` on `json`, plays the saved board and expects the same run; the
// saved board's own record of the run says the same.
sim::SavedBoard ExpectRoundTrip(const std::string& json, const std::vector<std::string>& queries,
                                const std::string& what) {
    const auto failures = [] {
        return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    const int before = failures();
    const Asked seen = Ask(json, queries);
    const sim::SavedBoard saved = sim::SaveBoard(Observed(seen, queries));
    EXPECT_TRUE(saved.notes.empty()) << what << Joined(saved.notes);
    const Asked again = Ask(saved.json, queries);
    EXPECT_EQ(Parting(seen.attach, again.attach), "") << what << ": the load";
    const auto record = sim::LoadBoard(saved.json);
    const sim::SavedRun* run = record->Saved();
    EXPECT_EQ(run->attachTrace, sim::TraceDigest(again.attach)) << what;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string asked = what + ": " + queries[i];
        EXPECT_EQ(again.answers[i], seen.answers[i]) << asked;
        EXPECT_EQ(again.refused[i], seen.refused[i]) << asked;
        EXPECT_EQ(Parting(seen.traces[i], again.traces[i]), "") << asked;
        const sim::SavedRun::Question& q = run->questions[i];
        EXPECT_EQ(q.query, queries[i]);
        EXPECT_EQ(q.answer, seen.refused[i].first ? std::nullopt : std::optional(seen.answers[i]))
            << asked;
        EXPECT_EQ(q.undetermined, seen.refused[i].first ? seen.refused[i].second : "") << asked;
        EXPECT_EQ(q.trace, sim::TraceDigest(seen.traces[i])) << asked;
    }
    EXPECT_EQ(again.sleeps, seen.sleeps) << what;
    if (failures() != before) ADD_FAILURE() << "saved board:\n" << saved.json.substr(0, 6000);
    return saved;
}

constexpr cases::Fault kFaults[] = {
    cases::Fault::None,           cases::Fault::NoHardware,     cases::Fault::ReadsZero,
    cases::Fault::OtherChip,      cases::Fault::BusyStuck,      cases::Fault::DeviceError,
    cases::Fault::NeverCompletes, cases::Fault::ClassAllOnes,   cases::Fault::EveryPollRunsOut,
};

class RoundTrip : public testing::TestWithParam<std::tuple<std::string, cases::Fault>> {};

// Every shipped board, under every fault the simulator plays, with and without each
// mainboard's hardware-monitor question.
TEST_P(RoundTrip, SurveyReplaysWithTheSameAnswersAndTraces) {
    const auto& [file, fault] = GetParam();
    const std::string json = cases::WithFault(cases::ReadBoard(file), fault);
    for (const char* mainboard : Mainboards()) {
        ExpectRoundTrip(json, SurveyQueries(mainboard),
                        file + " (" + cases::Name(fault) + ") with mainboard " +
                            (mainboard ? mainboard : "(none)"));
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShippedBoards, RoundTrip,
    testing::Combine(testing::ValuesIn(cases::BoardFiles()), testing::ValuesIn(kFaults)),
    [](const testing::TestParamInfo<RoundTrip::ParamType>& info) {
        std::string name = std::get<0>(info.param) + "_" + cases::Name(std::get<1>(info.param));
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---- Machines that the shipped boards do not show ----

using build::Chip;
using build::Json;
using build::PciFunction;
using build::SmbusHost;

// A bus preparation's eight transactions as a host of `layout` shows them where the model's
// status bits do not hold: each takes its own number of polls, and layout A's in-use bit (0x40)
// stands in every status read; a layout-A host waits busy before some of them.
Json SeenTransactions(const std::string& layout) {
    Json list = Json::array();
    for (int i = 0; i < 8; ++i) {
        const int polls = 1 + i % 3;
        Json t;
        if (layout == "A") {
            t["status"] = {{"0x41", polls}, "0x42"};
            if (i % 2) t["idle"] = {{"0x41", i}, "0x40"};
        } else {
            t["status"] = {{"0x00", polls}, "0x08"};
            t["idle"] = i ? Json{{"0x01", i}, "0x00"} : Json{"0x00"};
        }
        list.push_back(t);
    }
    return list;
}

SmbusHost MonitorHost(const std::string& layout) {
    return SmbusHost(layout)
        .Device(0x5E, {{0x58, 0x71}})
        .Device(0x5A, {{0x4E, 0x40}, {0x84, 0x05}})
        .With({{"transactions", SeenTransactions(layout)}});
}

// A board, the questions asked of it, and what its saved board must say.
struct Machine {
    const char* what;
    std::string board;
    std::vector<std::string> queries;
    std::vector<std::string> saysAll;
};

TEST(SavedBoard, MachinesBeyondTheShippedBoardsReplay) {
    const std::string permission = "port 0x4E: /dev/port: permission denied";
    const std::string unreadable =
        "PCI: /sys/bus/pci/devices/0000:00:1f.2/config: offset 0x8 is not readable by this user";
    const auto survey = SurveyQueries(nullptr);
    const Machine machines[] = {
        {"a W83627GF left in configuration mode by an earlier run",
         build::Board(Chip("W83627GF").With({{"config_mode", true}}).Ldn(0x0B, {{0x30, 0x01}})),
         survey, {"\"config_mode\": true", "\"exit\": [\"winbond\"]"}},
        // The card reader's read of 0x2E, all ones, shows the chip asleep after the ITE exit:
        // only a second key can have woken it for the IT8705F question.
        {"an ITE chip that wakes on either ITE key",
         build::Board(Chip("ITE").With({{"keys", {{"0x87", "0x01", "0x55", "0x55"},
                                                  {"0x87", "0x87"}}}})),
         {"ITE_IT8703F", "WINBOND_W83L518D_SD", "ITE_IT8705F"},
         {"\"keys\": [[\"0x87\", \"0x87\"], [\"0x87\", \"0x01\", \"0x55\", \"0x55\"]]",
          "\"exit\": [\"ite\"]"}},
        {"a layout-A host whose polls vary, with an in-use bit", build::Board(MonitorHost("A")),
         SurveyQueries("R2L650"), {"\"transactions\"", "\"0x41\""}},
        {"the same host waiting busy before its starts",
         build::Board(MonitorHost("A"), PciFunction("00:00.0", 0x1106, 0x3147)),
         SurveyQueries("N3H570"), {"\"idle\""}},
        {"a layout-B host whose polls and busy reads vary",
         build::Board(MonitorHost("B"), PciFunction("00:00.0", 0x1039, 0x0646)),
         SurveyQueries("T9D740"), {"\"transactions\""}},
        {"a card-reader pair and a configuration read that the library refused",
         build::Board(build::Chip("W83L518D-71", 0x4E).Ldn(0x03, {{0x30, 0x01}}),
                      PciFunction("00:1f.2", 0x8086, 0x2652).Class(0x010400))
             .Refuse({{"port", "0x4E"}, {"reason", permission}})
             .Refuse({{"port", "0x4F"}, {"reason", "port 0x4F: /dev/port: permission denied"}})
             .Refuse({{"pci", "00:1f.2"}, {"from", "0x08"}, {"reason", unreadable}}),
         survey, {"\"from\": \"0x08\"", "\"undetermined\": \"" + permission}},
        {"no PCI at all for this user",
         build::Board(PciFunction("00:1f.2", 0x8086, 0x2652).Class(0x010400))
             .Refuse({{"pci", "*"}, {"reason", "PCI: /sys/bus/pci/devices: permission denied"}}),
         survey, {"\"pci\": \"*\""}},
    };
    for (const Machine& m : machines) {
        const sim::SavedBoard saved = ExpectRoundTrip(m.board, m.queries, m.what);
        for (const std::string& says : m.saysAll)
            EXPECT_NE(saved.json.find(says), std::string::npos) << m.what << ": " << says << "\n"
                                                                << saved.json;
    }
}

// The tool reads each function's configuration space where it can: the saved board holds it
// as lspci -xxx prints it, and reads from it what the run never read. What the run did read
// wins over a space read at another moment.
TEST(SavedBoard, KeepsWholeConfigurationSpaces) {
    const std::vector<std::string> queries{"ICH6R_"};
    const std::string reference = cases::ReadBoard("reference.json");
    const Asked seen = Ask(reference, queries);
    const auto machine = sim::LoadBoard(reference);
    const auto space = [&machine](std::uint8_t device, std::uint8_t function, std::size_t size) {
        sim::ConfigSpace c{0, device, function, std::vector<std::uint8_t>(size)};
        for (std::size_t at = 0; at < std::min<std::size_t>(size, 256); ++at)
            c.bytes[at] = std::uint8_t(*machine->PciConfigDword(0, device, function, std::uint8_t(at & ~3u)) >> (8 * (at % 4)));
        return c;
    };
    sim::Observation o = Observed(seen, queries);
    sim::ConfigSpace sata = space(0x1f, 2, 256);
    sata.bytes[0x0A] = 0x01;  // read by the probe as RAID (0x04), shown by sysfs later as IDE
    sata.bytes[0x40] = 0x77;
    sim::ConfigSpace graphics = space(2, 0, 4096);
    graphics.bytes[0x100] = 0x10;  // the first extended capability
    sim::ConfigSpace asUser = space(0x1d, 0, 64);
    asUser.bytes[0x3C] = 0x0B;  // an interrupt line
    o.configSpaces = {sata, graphics, asUser};
    const sim::SavedBoard saved = sim::SaveBoard(o);
    ASSERT_EQ(saved.notes.size(), 1u) << Joined(saved.notes);
    EXPECT_NE(saved.notes[0].find("00:1f.2 offset 0x08"), std::string::npos) << saved.notes[0];
    EXPECT_NE(saved.json.find("\"00: 86 80 52 26 00 00 00 00 03 00 01 01 00 00 00 00\""),
              std::string::npos) << saved.json;
    EXPECT_NE(saved.json.find("\"100: 10 00 00 00"), std::string::npos);

    const auto m = sim::LoadBoard(saved.json);
    EXPECT_EQ(m->PciCfgRead(0, 0x1f, 2, 2), 0x01040003u);  // as the probe read it
    EXPECT_EQ(m->PciCfgRead(0, 0x1f, 2, 16), 0x00000077u);
    EXPECT_EQ(m->PciCfgRead(0, 0x1f, 2, 64), 0xFFFFFFFFu);  // no extended space
    EXPECT_EQ(m->PciCfgRead(0, 2, 0, 64), 0x00000010u);
    EXPECT_EQ(m->PciCfgRead(0, 0x1d, 0, 15), 0x0000000Bu);
    EXPECT_EQ(m->PciCfgRead(0, 0x1d, 0, 16), 0x00000000u);  // not shown to the user: unset

    o.configSpaces = {sim::ConfigSpace{0, 0, 0, std::vector<std::uint8_t>(100)}};
    EXPECT_THROW(sim::SaveBoard(o), sim::RecordError);
    o.configSpaces.clear();
    o.questions[0].trace.push_back("pci  00:1f.2 r2");
    EXPECT_THROW(sim::SaveBoard(o), sim::RecordError);
}

// A saved file goes into a bug report: it holds what lspci shows a user and the questions, and
// nothing of whoever ran the tool.
TEST(SavedBoard, HoldsNothingOfTheUser) {
    struct Case {
        const char* reason;
        const char* kept;
    } cases[] = {
        {"port 0x2E: /dev/port: permission denied", "port 0x2E: /dev/port: permission denied"},
        {"port 0x2E: /home/alice/tree/port: no such file or directory",
         "port 0x2E: (a path): no such file or directory"},
        {"PCI: /home/alice/my tree/bus/pci/devices/0000:00:1f.2/config: permission denied",
         "PCI: (a path): permission denied"},
        {"PCI: /sys/bus/pci/devices/0000:00:1f.2/config: offset 0x40 is not readable by this user",
         "PCI: /sys/bus/pci/devices/0000:00:1f.2/config: offset 0x40 is not readable by this user"},
        {"port 0x2E: /proc/ioports: addresses hidden from this user, so driver claims are unknown",
         "port 0x2E: /proc/ioports: addresses hidden from this user, so driver claims are unknown"},
        {"trace file '/tmp/alice/t' cannot be opened", "trace file '(a path)' cannot be opened"},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::PublicReason(c.reason), c.kept);

    sim::Observation o;
    o.dmi = {{"board_name", "X99 PRO"}, {"board_serial", "SN-4711"}, {"product_uuid", "c0ffee"}};
    o.attachTrace = {"pci  00:00.0 r0 0xffffffff  refused: PCI: /home/alice/t/bus/pci/devices: "
                     "no such file or directory"};
    o.attachRefused = 1;
    o.attachReason = "PCI: /home/alice/t/bus/pci/devices: no such file or directory";
    o.questions = {{"ITE_IT8705F", 0, 1, "port 0x2E: /home/alice/port: permission denied",
                    {"out  0x002e 0x87  refused: port 0x2E: /home/alice/port: permission denied"}}};
    const std::string json = sim::SaveBoard(o).json;
    for (const char* secret : {"alice", "SN-4711", "c0ffee"})
        EXPECT_EQ(json.find(secret), std::string::npos) << secret << " in\n" << json;
    EXPECT_NE(json.find("X99 PRO"), std::string::npos);
    EXPECT_NO_THROW(sim::LoadBoard(json));
}

// ---- Saved boards shipped as regression tests ----

// A saved board in boards/ is a regression test: its questions, asked in the order of its
// record, get the answers the record gives (a maintainer writes the right one in where the
// module answered wrongly), undetermined ones are refused for the same reason, and each
// access trace that the record still names a digest of is the same.
TEST(SavedBoards, AnswerAsTheirRecordsSay) {
    int saved = 0;
    for (const std::string& file : cases::BoardFiles()) {
        auto machine = sim::LoadBoardFile(cases::BoardPath(file));
        if (!machine->Saved()) continue;
        ++saved;
        const sim::SavedRun run = *machine->Saved();
        fixture::Board board(std::move(machine));
        if (!run.attachTrace.empty()) {
            EXPECT_EQ(sim::TraceDigest(Lines(board.Machine(), board.AttachTrace())), run.attachTrace)
                << file << ": the load";
        }
        Refusals(board.Machine());
        for (const sim::SavedRun::Question& q : run.questions) {
            const int answer = board.Ask(q.query);
            const auto [refused, reason] = Refusals(board.Machine());
            if (q.answer) {
                EXPECT_EQ(refused, 0u) << file << ": " << q.query << ": " << reason;
                EXPECT_EQ(answer, *q.answer) << file << ": " << q.query;
            } else {
                EXPECT_EQ(reason, q.undetermined) << file << ": " << q.query;
            }
            if (!q.trace.empty()) {
                EXPECT_EQ(sim::TraceDigest(Lines(board.Machine(), board.Trace())), q.trace)
                    << file << ": " << q.query;
            }
            board.ClearTrace();
        }
    }
    EXPECT_GE(saved, 1) << "no saved board in boards/";
}

}  // namespace
