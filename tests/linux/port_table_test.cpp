// The ports that the Linux hardware library lets through (backends/linux/port_table.h) against
// the ports that the questions use. The table restates the detectors' ports, so nothing else
// keeps the two together: every question of the shared list and every representative query,
// asked on every shipped board of the simulated PC, must reach only ports that the table routes
// the way the access needs, and the table must route no port that no question reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backends/linux/port_table.h"
#include "quentar.h"
#include "tests/support/board_fixture.h"
#include "tests/support/cases.h"

namespace {

using linuxhw::Route;

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The ports one access reaches, counted as the Linux library counts them
// (backends/linux/hardware.cpp): a word read is two byte cycles, p and p + 1; a dword write to
// 0xCF8 is the configuration address, which only 0xCF8 itself stands for; any other dword
// write is four byte cycles. A configuration-space read reaches no port.
std::vector<std::uint16_t> PortsOf(const sim::Access& a) {
    int width = 0;
    switch (a.op) {
    case sim::Op::InPort: case sim::Op::OutPort: width = 1; break;
    case sim::Op::InPortw: width = 2; break;
    case sim::Op::OutPortd: width = a.port == 0xCF8 ? 1 : 4; break;
    case sim::Op::PciCfgRead: width = 0; break;
    }
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < width; ++i) ports.push_back(std::uint16_t(a.port + i));
    return ports;
}

// Whether the library lets this access through ports of `route`: the configuration address
// takes only the dword write at 0xCF8, the data window only reads, a device port anything.
bool RouteTakes(Route route, const sim::Access& a) {
    switch (route) {
    case Route::Device: return true;
    case Route::ConfigAddress: return a.op == sim::Op::OutPortd && a.port == 0xCF8;
    case Route::ConfigData: return a.op == sim::Op::InPort || a.op == sim::Op::InPortw;
    case Route::Refused: break;
    }
    return false;
}

const char* RowOf(std::uint16_t port) {
    for (const linuxhw::PortRange& range : linuxhw::kPortTable)
        if (port >= range.first && port <= range.last) return range.what;
    return "";
}

// Every question of the shared list, then every representative query that is not one.
std::vector<std::string> Questions() {
    std::vector<std::string> queries;
    std::set<std::string> seen;
    auto add = [&](const char* query) {
        if (seen.insert(query).second) queries.push_back(query);
    };
    for (const quentar_question& question : quentar_questions) add(question.query);
    for (const cases::QueryCase& c : cases::EveryKey()) add(c.query);
    for (const cases::QueryCase& c : cases::kMonitorBoards) add(c.query);
    return queries;
}

// Faults that send conversations down their other paths: another chip answering, SMBus
// device errors, silent PCI functions. (The other faults only make polls run to their limits
// over the same ports.)
constexpr cases::Fault kFaults[] = {cases::Fault::None, cases::Fault::OtherChip,
                                    cases::Fault::DeviceError, cases::Fault::ClassAllOnes};

// What the questions reached, gathered once: for each port, and for each access that the table
// would refuse ("in   0xe801"), the first question that made it.
struct Reached {
    std::map<std::uint16_t, std::string> ports;
    std::map<std::string, std::string> refused;
};

const Reached& AskEverything() {
    static const Reached reached = [] {
        Reached r;
        std::string asking;
        auto listen = [&](const sim::Access& a) {
            const std::vector<std::uint16_t> ports = PortsOf(a);
            if (ports.empty()) return;
            const Route route = linuxhw::RouteOf(ports.front());
            bool taken = RouteTakes(route, a);
            for (std::uint16_t port : ports) {
                r.ports.emplace(port, asking);
                taken = taken && linuxhw::RouteOf(port) == route;
            }
            if (taken) return;
            const std::string access = sim::Describe(a);
            r.refused.emplace(access.substr(0, access.rfind(' ')), asking);
        };
        const std::vector<std::string> questions = Questions();
        // Each question on a freshly powered board, and all of them in turn on one board: a
        // conversation that finds a chip left in configuration mode goes another way.
        auto ask = [&](const std::string& file, const std::string& json,
                       const std::vector<std::string>& queries, const std::string& how) {
            fixture::Board board(json);
            board.Machine().SetTracing(false);
            board.Machine().SetTraceListener(listen);
            for (const std::string& query : queries) {
                asking = query + " on " + file + how;
                board.Ask(query);
            }
            board.Machine().SetTraceListener(nullptr);
        };
        for (const std::string& file : cases::BoardFiles())
            for (cases::Fault fault : kFaults) {
                const std::string json = cases::WithFault(cases::ReadBoard(file), fault);
                const std::string how = std::string(" (") + cases::Name(fault);
                for (const std::string& query : questions) ask(file, json, {query}, how + ")");
                ask(file, json, questions, how + ", asked in turn)");
            }
        return r;
    }();
    return reached;
}

TEST(PortTable, RoutesEveryAccessOfEveryQuestionTheWayTheAccessNeeds) {
    const Reached& reached = AskEverything();
    ASSERT_FALSE(reached.ports.empty());
    EXPECT_EQ(reached.refused, (std::map<std::string, std::string>{}))
        << "accesses that backends/linux/port_table.h would refuse";
}

// Each of the 65,536 ports is routed exactly when some question reaches it, so a range one port
// too wide fails as surely as a port that a detector started to use.
TEST(PortTable, RoutesExactlyThePortsThatTheQuestionsReach) {
    const Reached& reached = AskEverything();
    std::vector<std::string> unreached, unrouted;
    for (unsigned port = 0; port <= 0xFFFF; ++port) {
        const bool routed = linuxhw::RouteOf(std::uint16_t(port)) != Route::Refused;
        const auto by = reached.ports.find(std::uint16_t(port));
        const bool used = by != reached.ports.end();
        if (used && !routed) unrouted.push_back(Hex(port) + " (" + by->second + ")");
        if (!routed || used) continue;
        unreached.push_back(Hex(port) + " (" + RowOf(std::uint16_t(port)) + ")");
    }
    EXPECT_EQ(unrouted, std::vector<std::string>{})
        << "ports that questions reach and the table does not route";
    EXPECT_EQ(unreached, std::vector<std::string>{})
        << "ports that the table routes and no question reaches";
}

}  // namespace
