// What the POSIX platform's calls cost a query on this machine, measured on the platform's own
// files, so that it measures whatever locks they implement:
//   query_lock   BeginQuery and EndQuery, which every query that reaches a detector takes;
//   port_lock    what a query that converses on the ports adds where the library reaches the
//                machine's ports: its time limit read, and the machine-wide port lock taken and
//                given back (platform/port_lock.h).
// Neither touches hardware. The port lock is taken in a folder of this process's own, removed
// when the run ends.
//
//   quentar_platform_bench [benchmark flags] [--figures=FILE]
// --figures writes one "name<TAB>ns per call sequence" line for each, the median of the
// repetitions when repetitions are asked for.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/reporting.h"
#include "platform/platform.h"
#include "platform/port_lock.h"
#include "platform/time_limit.h"

namespace {

void BM_QueryLock(benchmark::State& state) {
    for (auto _ : state) {
        platform::BeginQuery(false);
        platform::EndQuery();
    }
}

void BM_PortLock(benchmark::State& state) {
    char why[512];
    for (auto _ : state) {
        const std::uint64_t deadline =
            platform::timelimit::NowNs() + platform::timelimit::LimitMs() * 1000000;
        if (!platform::portlock::Take(deadline, "30 s", why, sizeof why)) {
            state.SkipWithError(why);
            break;
        }
        platform::portlock::Give();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string figures = TakeOption(argc, argv, "--figures=");
    std::string folder = (std::filesystem::temp_directory_path() / "quentar-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    setenv("QUENTAR_LOCK_DIR", folder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("query_lock", BM_QueryLock);
    benchmark::RegisterBenchmark("port_lock", BM_PortLock);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!figures.empty()) {
        std::ofstream out(figures);
        for (const char* name : {"query_lock", "port_lock"})
            out << name << '\t' << collector.Ns(name) << '\n';
        if (!out) return 1;
    }
    return 0;
}
