#pragma once

// Console output as usual, plus the real time per iteration of each benchmark
// by its name, so that a benchmark program can print the ratio of us to a
// peer at the end.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the output is mostly read from logs and pipes.
    RecordingReporter()
        : ConsoleReporter(OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Real time per iteration in the benchmark's time unit; nullopt when it did not run.
    std::optional<double> time(const std::string& name) const
    {
        auto found = times_.find(name);
        if (found == times_.end())
            return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, double> times_;
};

}
