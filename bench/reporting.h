// What the benchmark programs that write tables share: their own option taken off the command
// line before Google Benchmark reads it, and a console reporter that also keeps each
// benchmark's CPU time per iteration (the median of its repetitions when they are asked for).
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// The value of `--name=VALUE` (prefix "--name="), removed from the arguments; empty when absent.
inline std::string TakeOption(int& argc, char** argv, const char* prefix) {
    std::string value;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            value = argv[i] + std::strlen(prefix);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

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
