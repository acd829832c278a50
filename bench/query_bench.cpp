// What a query costs against the conversation it holds. For every dispatch key (and every
// board procedure of the hardware monitor) three costs are measured in one run:
//   query    VORTIoControl on the simulated PC;
//   replay   exactly the accesses of that query's conversation, replayed through the same
//            five bound entry points on the same simulated PC, without the module;
//   module   the query again, with the entry points answering from the recorded conversation
//            (a backend that models nothing and costs a few nanoseconds per access).
// query / replay is what the module adds to the conversation the hardware needs. Also: the
// attach (768 configuration reads), and queries of 1 KB, 64 KB and 1 MB that hold no key.
//
//   quentar_bench [benchmark flags] [--perf-table=FILE]
// --perf-table writes the Markdown table of docs/performance.md: accesses and sleeps per
// query (from the simulator's trace), the worst case when every counted poll runs out (the
// same query on the same board with every SMBus host busy for ever and never completing),
// and the measured costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/hwaccess.h"
#include "frame/frame.h"
#include "backends/sim/sim.h"
#include "tests/support/cases.h"
#include "tests/support/quiet_platform.h"

namespace {

struct Case {
    std::string label;   // benchmark name suffix and table row
    std::string query;
    std::string board;
    std::unique_ptr<sim::Machine> machine;
    std::vector<sim::Access> tape;  // the query's conversation, as the simulator recorded it
    int answer = 0;
};

std::vector<std::unique_ptr<Case>> gCases;

void AttachTo(sim::Machine& machine) {
    sim::Install(&machine);
    if (FrameEntry(kProcessAttach) != 1) std::abort();
}
void Detach() {
    FrameEntry(kProcessDetach);
    sim::Install(nullptr);
}

int Ask(const char* query) {
    std::uint32_t word;
    return VORTIoControl(0, query, 0, 0, 0, &word);
}

// Records the conversation of the second run: the first leaves the chips as every later run
// finds them.
std::unique_ptr<Case> MakeCase(const std::string& label, const cases::QueryCase& c) {
    auto k = std::make_unique<Case>();
    k->label = label;
    k->query = c.query;
    k->board = c.board;
    k->machine = sim::LoadBoard(cases::ReadBoard(c.board));
    AttachTo(*k->machine);
    Ask(c.query);
    k->machine->ClearTrace();
    k->answer = Ask(c.query);
    k->tape = k->machine->Trace();
    k->machine->SetTracing(false);
    Detach();
    return k;
}

void Replay(const std::vector<sim::Access>& tape) {
    for (const sim::Access& a : tape) {
        switch (a.op) {
        case sim::Op::InPort: benchmark::DoNotOptimize(HwAccess.VOHW_InPort(a.port)); break;
        case sim::Op::InPortw: benchmark::DoNotOptimize(HwAccess.VOHW_InPortw(a.port)); break;
        case sim::Op::OutPort: HwAccess.VOHW_OutPort(a.port, a.value); break;
        case sim::Op::OutPortd: HwAccess.VOHW_OutPortd(a.port, a.value); break;
        case sim::Op::PciCfgRead:
            benchmark::DoNotOptimize(HwAccess.VOHW_PciCfg_Read(a.bus, a.device, a.function, a.reg));
            break;
        }
    }
}

// The backend that answers from the tape.
const sim::Access* gTapeAt;
struct TapeBackend {
    static HwDword HWACCESS_CALL VOHW_InPort(HwDword) { return gTapeAt++->value; }
    static HwDword HWACCESS_CALL VOHW_InPortw(HwDword) { return gTapeAt++->value; }
    static HwDword HWACCESS_CALL VOHW_OutPort(HwDword, HwDword) {
        ++gTapeAt;
        return 0;
    }
    static HwDword HWACCESS_CALL VOHW_OutPortd(HwDword, HwDword) {
        ++gTapeAt;
        return 0;
    }
    static HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword, HwDword, HwDword, HwDword) {
        return gTapeAt++->value;
    }
};

void BM_Query(benchmark::State& state, Case* k) {
    AttachTo(*k->machine);
    for (auto _ : state) benchmark::DoNotOptimize(Ask(k->query.c_str()));
    Detach();
}

void BM_Replay(benchmark::State& state, Case* k) {
    AttachTo(*k->machine);
    for (auto _ : state) Replay(k->tape);
    Detach();
}

void BM_Module(benchmark::State& state, Case* k) {
    AttachTo(*k->machine);
    const HwAccessTable bound = HwAccess;
    HwAccess = BoundTo<TapeBackend>();
    for (auto _ : state) {
        gTapeAt = k->tape.data();
        benchmark::DoNotOptimize(Ask(k->query.c_str()));
    }
    HwAccess = bound;
    Detach();
}

// Attach and detach on the reference board, against its 768 reads replayed.
std::vector<sim::Access> gAttachTape;
void BM_AttachQuery(benchmark::State& state) {
    auto machine = sim::ReferenceBoard();
    machine->SetTracing(false);
    sim::Install(machine.get());
    for (auto _ : state) {
        benchmark::DoNotOptimize(FrameEntry(kProcessAttach));
        FrameEntry(kProcessDetach);
    }
    sim::Install(nullptr);
}
void BM_AttachReplay(benchmark::State& state) {
    auto machine = sim::ReferenceBoard();
    machine->SetTracing(false);
    AttachTo(*machine);
    for (auto _ : state) Replay(gAttachTape);
    Detach();
}

// A query of `length` bytes that holds no dispatch key, made of near misses of the keys.
std::string LongQuery(std::size_t length) {
    const std::string pattern = "ITE_IT8_WINBOND_W83_PROMISE SIL3114 ULI_AHC W6GX_JMICRON ";
    std::string query;
    while (query.size() < length) query += pattern;
    query.resize(length);
    return query;
}
void BM_LongQuery(benchmark::State& state) {
    const std::string query = LongQuery(std::size_t(state.range(0)));
    auto machine = sim::ReferenceBoard();
    machine->SetTracing(false);
    AttachTo(*machine);
    for (auto _ : state) benchmark::DoNotOptimize(Ask(query.c_str()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
    Detach();
}

// Keeps every run's CPU time per iteration (the median when repetitions are asked for).
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (run.run_type == Run::RT_Iteration && times.count(run.run_name.str()) &&
                medians.count(run.run_name.str()))
                continue;
            times[run.run_name.str()] = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Aggregate) medians.insert(run.run_name.str());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Ns(const std::string& name) const {
        auto it = times.find(name);
        return it == times.end() ? 0 : it->second;
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

struct Worst {
    std::size_t accesses;
    quiet::Counts counts;
};

Worst Measure(const std::string& boardJson, const std::string& query) {
    auto machine = sim::LoadBoard(boardJson);
    machine->SetTracing(false);
    std::size_t accesses = 0;
    AttachTo(*machine);
    machine->SetTraceListener([&accesses](const sim::Access&) { ++accesses; });
    quiet::Reset();
    Ask(query.c_str());
    const quiet::Counts counts = quiet::Read();
    machine->SetTraceListener(nullptr);
    Detach();
    return {accesses, counts};
}

std::string Seconds(std::uint64_t ms) {
    char text[32];
    if (ms < 1000)
        std::snprintf(text, sizeof text, "%llu ms", static_cast<unsigned long long>(ms));
    else
        std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000);
    return text;
}

int WriteTable(const Collector& c, const std::string& file) {
    std::ostringstream out;
    out << "| Dispatch key | Query | Board | Answer | Accesses | Sleeps | Worst case: accesses"
           " | Worst case: sleeps | Query ns | Replay ns | Module-only ns | Ratio |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    char line[512];
    bool met = true;
    for (const auto& k : gCases) {
        const std::string name = k->label;
        const Worst normal = Measure(cases::ReadBoard(k->board), k->query);
        const Worst worst = Measure(
            cases::WithFault(cases::ReadBoard(k->board), cases::Fault::EveryPollRunsOut),
            k->query);
        const double query = c.Ns("query/" + name), replay = c.Ns("replay/" + name);
        const double ratio = replay > 0 ? query / replay : 0;
        met = met && ratio <= 1.05;
        const std::string key = name.substr(0, name.find(' '));
        std::snprintf(line, sizeof line,
                      "| %s | `%s` | %s | %d | %zu | %llu (%s) | %zu | %llu (%s) | %.0f | %.0f "
                      "| %.0f | %.3f |\n",
                      key.c_str(), k->query.c_str(), k->board.c_str(), k->answer, k->tape.size(),
                      static_cast<unsigned long long>(normal.counts.sleeps),
                      Seconds(normal.counts.sleptMs).c_str(), worst.accesses,
                      static_cast<unsigned long long>(worst.counts.sleeps),
                      Seconds(worst.counts.sleptMs).c_str(), query, replay,
                      c.Ns("module/" + name), ratio);
        out << line;
    }
    out << "\n| Other | ns | Replay ns | Ratio |\n|---|---|---|---|\n";
    const double attach = c.Ns("attach/query"), attachReplay = c.Ns("attach/replay");
    std::snprintf(line, sizeof line, "| attach + detach (768 reads) | %.0f | %.0f | %.3f |\n",
                  attach, attachReplay, attachReplay > 0 ? attach / attachReplay : 0);
    out << line;
    for (long length : {1L << 10, 1L << 16, 1L << 20}) {
        const double ns = c.Ns("long_query/" + std::to_string(length));
        std::snprintf(line, sizeof line,
                      "| query of %ld bytes without a key | %.0f (%.3f ns/byte) | | |\n", length,
                      ns, ns / double(length));
        out << line;
    }
    std::ofstream(file) << out.str();
    std::printf("%s\nratio goal (<= 1.05 for every row): %s\n", out.str().c_str(),
                met ? "met" : "NOT met");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string table;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--perf-table=", 13) == 0)
            table = argv[i] + 13;
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());

    for (const cases::QueryCase& c : cases::EveryKey()) gCases.push_back(MakeCase(c.key, c));
    for (const cases::QueryCase& c : cases::kMonitorBoards)
        if (std::string(c.query) != cases::ForKey(c.key).query)
            gCases.push_back(MakeCase(std::string(c.key) + " (" + c.board + ")", c));
    {
        auto machine = sim::ReferenceBoard();
        sim::Install(machine.get());
        FrameEntry(kProcessAttach);
        gAttachTape = machine->Trace();
        Detach();
    }

    for (const auto& k : gCases) {
        benchmark::RegisterBenchmark(("query/" + k->label).c_str(), BM_Query, k.get());
        benchmark::RegisterBenchmark(("replay/" + k->label).c_str(), BM_Replay, k.get());
        benchmark::RegisterBenchmark(("module/" + k->label).c_str(), BM_Module, k.get());
    }
    benchmark::RegisterBenchmark("attach/query", BM_AttachQuery);
    benchmark::RegisterBenchmark("attach/replay", BM_AttachReplay);
    benchmark::RegisterBenchmark("long_query", BM_LongQuery)
        ->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Complexity(benchmark::oN);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return table.empty() ? 0 : WriteTable(collector, table);
}
