// What the POSIX platform's calls cost a query on this machine, measured on platform/posix.cpp
// itself, so that it measures whatever locks that file implements:
//   query_lock   LockQueries and UnlockQueries, which every query that reaches a detector takes;
//   smbus_lock   CreateNamedEvent, WaitForEvent, SignalEvent and CloseEvent, which a
//                hardware-monitor query with bus preparation takes around its transactions.
// Neither touches hardware. The SMBus lock is taken under a name of this process's own, and
// whatever the platform made for that name is removed when the run ends.
//
//   quentar_platform_bench [benchmark flags] [--figures=FILE]
// --figures writes one "name<TAB>ns per call sequence" line for each, the median of the
// repetitions when repetitions are asked for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/reporting.h"
#include "platform/platform.h"

namespace {

const std::string gEventName = "quentar-platform-bench-" + std::to_string(getpid());

void BM_QueryLock(benchmark::State& state) {
    for (auto _ : state) {
        platform::LockQueries();
        platform::UnlockQueries();
    }
}

void BM_SmbusLock(benchmark::State& state) {
    for (auto _ : state) {
        const platform::EventHandle lock = platform::CreateNamedEvent(gEventName.c_str());
        if (!lock || !platform::WaitForEvent(lock)) {
            state.SkipWithError("the SMBus lock could not be taken");
            break;
        }
        platform::SignalEvent(lock);
        platform::CloseEvent(lock);
    }
}

// Named objects live as files in one of these folders, whichever the platform chose.
void RemoveWhatTheNameLeft() {
    std::vector<std::filesystem::path> folders = {"/dev/shm", "/run/lock", "/var/lock", "/tmp"};
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* folder = std::getenv(variable)) folders.emplace_back(folder);
    for (const auto& folder : folders) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().filename().string().find(gEventName) != std::string::npos)
                std::filesystem::remove(entry.path(), error);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string figures = TakeOption(argc, argv, "--figures=");
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("query_lock", BM_QueryLock);
    benchmark::RegisterBenchmark("smbus_lock", BM_SmbusLock);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    RemoveWhatTheNameLeft();
    if (!figures.empty()) {
        std::ofstream out(figures);
        for (const char* name : {"query_lock", "smbus_lock"})
            out << name << '\t' << collector.Ns(name) << '\n';
        if (!out) return 1;
    }
    return 0;
}
