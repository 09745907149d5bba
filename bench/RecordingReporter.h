#pragma once

// Console output as usual, plus the time per iteration of each benchmark by
// its name (processor or real time, as the benchmark measures), so that a benchmark program can print the ratio of us to a
// peer at the end. With repetitions (scripts/bench runs several, interleaved
// at random, so that a busy machine slows both sides alike) the median of the
// repetitions stands for the benchmark.

#include <benchmark/benchmark.h>

#include <cstdio>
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
            std::string name = run.run_name.str();
            // A benchmark measured in the calling thread's processor time (neither
            // real nor manual time) is compared in that time, which other work on
            // the machine disturbs less than the time on the wall.
            double time = run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[name] = time;
            else if (run.run_type == Run::RT_Iteration)
                times_[name] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time per iteration in the benchmark's time unit (the median of the
    // repetitions when there were several); nullopt when it did not run.
    std::optional<double> time(const std::string& name) const
    {
        if (auto found = medians_.find(name); found != medians_.end())
            return found->second;
        if (auto found = times_.find(name); found != times_.end())
            return found->second;
        return std::nullopt;
    }

    // Prints "<label>: ours X <unit>, peer Y <unit>, ratio R" for the two
    // benchmarks, their times scaled by `scale` (e.g. to one message of a
    // batch). The ratio is our time over the peer's for the same work: below
    // 1, ours is faster. Nothing when either did not run.
    void printRatio(const std::string& label, const std::string& ours, const std::string& peer, const char* unit,
        double scale = 1.0) const
    {
        auto a = time(ours);
        auto b = time(peer);
        if (a && b)
            std::printf("%s: ours %.4g %s, peer %.4g %s, ratio %.2f\n", label.c_str(), *a * scale, unit, *b * scale,
                unit, *a / *b);
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

}
