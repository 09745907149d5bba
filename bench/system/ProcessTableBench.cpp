// The process table as the process watcher reads it on every tick: every
// process of this machine with its executable path and name, read through
// ProcessesLinux, against `ps -e -o pid,comm` listing the same processes (run
// as a subprocess, timed from start to exit: it pays a process start, which
// is part of what any caller of it pays).
//
// The table is filled up to kTableSize processes with sleeping children
// first, so that the figures hold for a busy desktop whatever this machine
// runs. Two reads are measured: a tick (the object keeps what it read before,
// as the watcher's does, so only new processes cost their first reads) and a
// first read (a new object each time: every process is new to it), which
// shows what a tick saves.
//
// A tick must see a process that ran a new program (same pid, same start
// time), so it asks every process for something an exec changes. The
// exec_signal benchmarks time each candidate signal per process over the
// same table: the executable link read (what a tick does), the link followed
// to the program's file (statx: its inode), and /proc/<pid>/stat (name and
// start time: open, read, close).

#include "RecordingReporter.h"
#include "platform/system/ProcessesLinux.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace lorvane;

namespace {

constexpr size_t kTableSize = 500;

// Sleeping children that bring the table up to kTableSize processes, ended
// and reaped when the object goes.
class Sleepers {
public:
    Sleepers()
    {
        size_t running = ProcessesLinux().runningProcesses().size();
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = { program, seconds, nullptr };
        for (size_t count = running; count < kTableSize; ++count) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
                break;
            children_.push_back(pid);
        }
    }
    ~Sleepers()
    {
        for (pid_t pid : children_)
            ::kill(pid, SIGKILL);
        for (pid_t pid : children_)
            ::waitpid(pid, nullptr, 0);
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

private:
    std::vector<pid_t> children_;
};

void tick(benchmark::State& state)
{
    ProcessesLinux processes;
    size_t count = processes.runningProcesses().size();
    for (auto _ : state) {
        auto entries = processes.runningProcesses();
        count = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["processes"] = static_cast<double>(count);
}

void firstRead(benchmark::State& state)
{
    size_t count = 0;
    for (auto _ : state) {
        auto entries = ProcessesLinux().runningProcesses();
        count = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["processes"] = static_cast<double>(count);
}

// The pids of the table, read once.
std::vector<int> tablePids()
{
    std::vector<int> pids;
    for (const auto& entry : ProcessesLinux().runningProcesses())
        pids.push_back(entry.pid);
    return pids;
}

enum class ExecSignal { ExeLink, ExeFile, StatFile };

// Time per process of one exec signal over the whole table.
void execSignal(benchmark::State& state, ExecSignal signal)
{
    std::vector<int> pids = tablePids();
    int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char path[64];
    char buffer[4096];
    for (auto _ : state) {
        for (int pid : pids) {
            switch (signal) {
            case ExecSignal::ExeLink:
                std::snprintf(path, sizeof path, "%d/exe", pid);
                benchmark::DoNotOptimize(::readlinkat(proc, path, buffer, sizeof buffer));
                break;
            case ExecSignal::ExeFile: {
                std::snprintf(path, sizeof path, "%d/exe", pid);
                struct statx status {};
                benchmark::DoNotOptimize(::statx(proc, path, AT_STATX_DONT_SYNC, STATX_INO, &status));
                break;
            }
            case ExecSignal::StatFile: {
                std::snprintf(path, sizeof path, "%d/stat", pid);
                int file = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
                if (file >= 0) {
                    benchmark::DoNotOptimize(::read(file, buffer, sizeof buffer));
                    ::close(file);
                }
                break;
            }
            }
        }
    }
    ::close(proc);
    state.counters["processes"] = static_cast<double>(pids.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pids.size()));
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
    Sleepers sleepers;
    benchmark::RegisterBenchmark("processes/tick", tick)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("processes/first_read", firstRead)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("processes/ps", ps)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("exec_signal/exe_link", execSignal, ExecSignal::ExeLink)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("exec_signal/exe_file", execSignal, ExecSignal::ExeFile)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("exec_signal/stat_file", execSignal, ExecSignal::StatFile)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("processes in the table: %zu\n", ProcessesLinux().runningProcesses().size());
    reporter.printRatio("process table tick vs ps -e -o pid,comm", "processes/tick/real_time", "processes/ps/manual_time",
        "us");
    reporter.printRatio("process table tick vs first read", "processes/tick/real_time",
        "processes/first_read/real_time", "us");
    double perProcess = 1.0 / static_cast<double>(tablePids().size());
    reporter.printRatio("exec signal per process, exe link read vs the link followed to the program (statx)",
        "exec_signal/exe_link/real_time", "exec_signal/exe_file/real_time", "us", perProcess);
    reporter.printRatio("exec signal per process, exe link read vs /proc/<pid>/stat read",
        "exec_signal/exe_link/real_time", "exec_signal/stat_file/real_time", "us", perProcess);
    benchmark::Shutdown();
    return 0;
}
