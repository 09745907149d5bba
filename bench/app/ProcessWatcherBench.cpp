// One run of the process watcher over a table of at least 500 processes: the
// table read through the real process table, the stop test, the remote-access
// and font-agent name tests and the prohibited patterns (the 55 remote-access
// names, matching nothing here), beside `ps -e -o pid,comm` listing the same
// table (a subprocess, timed from start to exit). Sleepers are started until
// the table holds 500 processes and ended afterwards.

#include "RecordingReporter.h"
#include "app/QVTController.h"
#include "app/QVTProcessWatcher.h"
#include "app/QVTRemoteAccessProcessNames.h"
#include "app/headless/HeadlessBrowserController.h"
#include "app/headless/HeadlessMonitoring.h"
#include "app/headless/HeadlessPreferencesController.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/system/Processes.h"
#include "platform/system/System.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace lorvane;

namespace {

constexpr size_t kTableSize = 500;

std::vector<pid_t> fillTable()
{
    std::vector<pid_t> sleepers;
    size_t count = System::shared().processes().runningProcesses().size();
    while (count + sleepers.size() < kTableSize) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(1);
        }
        if (pid < 0)
            break;
        sleepers.push_back(pid);
    }
    return sleepers;
}

void endTable(const std::vector<pid_t>& sleepers)
{
    for (pid_t pid : sleepers)
        kill(pid, SIGKILL);
    for (pid_t pid : sleepers)
        waitpid(pid, nullptr, 0);
}

struct World {
    VirtualRuntime runtime;
    HeadlessMachine machine { runtime };
    HeadlessMonitoring monitoring;
    std::unique_ptr<QVTController> controller;
    std::unique_ptr<QVTProcessWatcher> watcher;

    World()
    {
        monitoring.setProhibitedBSDProcesses(QVTRemoteAccessProcessNames());
        QVTControllerNeighbours neighbours;
        neighbours.makeBrowserController = [](QVTController&) { return std::make_unique<HeadlessBrowserController>(); };
        neighbours.makePreferencesController
            = [](QVTController&) { return std::make_unique<HeadlessPreferencesController>(); };
        neighbours.monitoring = &monitoring;
        controller = std::make_unique<QVTController>(machine.platform(), neighbours);
        watcher = std::make_unique<QVTProcessWatcher>(
            *controller, runtime, System::shared().processes(), System::shared().processStops());
    }
};

void watcher_tick(benchmark::State& state)
{
    World world;
    for (auto _ : state)
        world.watcher->processWatcher();
    state.counters["processes"] = static_cast<double>(world.watcher->runningProcesses().size());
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
    const std::vector<pid_t> sleepers = fillTable();
    benchmark::RegisterBenchmark("process_watcher/tick", watcher_tick)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("process_watcher/ps", ps)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("processes in the table: %zu\n", System::shared().processes().runningProcesses().size());
    reporter.printRatio("process watcher tick vs ps -e -o pid,comm", "process_watcher/tick/real_time",
        "process_watcher/ps/manual_time", "us");
    benchmark::Shutdown();
    endTable(sleepers);
    return 0;
}
