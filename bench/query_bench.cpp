// What a query costs against the conversation it holds. For every dispatch key (and every
// board procedure of the hardware monitor) three costs are measured in one run:
//   query    VORTIoControl on the simulated PC;
//   replay   exactly the accesses of that query's conversation, replayed through the same
//            five bound entry points on the same simulated PC, without the module;
//   module   the query again, with the entry points answering from the recorded conversation
//            (a backend that models nothing and costs a few nanoseconds per access).
// query / replay is what the module adds to the conversation on this simulator, whose accesses
// cost a few tens of nanoseconds; what the module adds against real hardware is counted in
// instructions instead (bench/instruction_count.cpp). Also: the attach (768 configuration
// reads), and queries of 1 KB, 64 KB and 1 MB that hold no key.
//
//   quentar_bench [benchmark flags] [--perf-table=FILE]
// --perf-table writes the Markdown table of docs/performance.md: accesses and sleeps per
// query (from the simulator's trace), the worst case when every counted poll runs out (the
// same query on the same board with every SMBus host busy for ever and never completing),
// and the measured costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/reporting.h"
#include "bench/rows.h"
#include "tests/support/quiet_platform.h"

namespace {

using rows::AttachTo;
using rows::Ask;
using rows::Detach;

std::vector<std::unique_ptr<rows::Row>> gCases;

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

void BM_Query(benchmark::State& state, rows::Row* k) {
    AttachTo(*k->machine);
    for (auto _ : state) benchmark::DoNotOptimize(Ask(k->query.c_str()));
    Detach();
}

void BM_Replay(benchmark::State& state, rows::Row* k) {
    AttachTo(*k->machine);
    for (auto _ : state) Replay(k->tape);
    Detach();
}

void BM_Module(benchmark::State& state, rows::Row* k) {
    rows::OnTape tape(*k);
    for (auto _ : state) benchmark::DoNotOptimize(tape.Ask());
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
    for (const auto& k : gCases) {
        const std::string name = k->label;
        const Worst normal = Measure(cases::ReadBoard(k->board), k->query);
        const Worst worst = Measure(
            cases::WithFault(cases::ReadBoard(k->board), cases::Fault::EveryPollRunsOut),
            k->query);
        const double query = c.Ns("query/" + name), replay = c.Ns("replay/" + name);
        const double ratio = replay > 0 ? query / replay : 0;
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
    std::printf("%s", out.str().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string table = TakeOption(argc, argv, "--perf-table=");
    benchmark::Initialize(&argc, argv);

    gCases = rows::AllRows();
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
