// The process table as the process watcher reads it on every tick: every
// process of this machine with its executable path and name, read through
// ProcessesLinux, against `ps -e -o pid,comm` listing the same processes (run
// as a subprocess, timed from start to exit: it pays a process start, which
// is part of what any caller of it pays). Also prints the table's size, since
// the time grows with it.

#include "RecordingReporter.h"
#include "platform/system/ProcessesLinux.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace lorvane;

namespace {

void table_read(benchmark::State& state)
{
    ProcessesLinux processes;
    size_t count = 0;
    for (auto _ : state) {
        auto entries = processes.runningProcesses();
        count = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["processes"] = static_cast<double>(count);
}

void ps(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = std::system("ps -e -o pid,comm >/dev/null");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0)
            state.SkipWithError("ps failed");
    }
}

}

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("processes/table_read", table_read)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("processes/ps", ps)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("processes in the table: %zu\n", ProcessesLinux().runningProcesses().size());
    reporter.printRatio("process table read vs ps -e -o pid,comm", "processes/table_read/real_time",
        "processes/ps/manual_time", "us");
    benchmark::Shutdown();
    return 0;
}
