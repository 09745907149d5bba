// The whole road of an exam on the desktop, from the candidate's xdg-open of
// the administrator's password-protected settings file (the password typed
// through xdotool) to the exam page's load-finished, beside a bare Qt
// WebEngine window (bench_web_start's peer) on the same page; and the memory
// (PSS) of each process tree then, the engine's helper processes included.
// Each iteration is one run of bench/desktop/exam_road.py, which drives the
// road with the end-to-end harness (tests/e2e) and prints its time and PSS.
// Runs on an X display (without one, on a desktop of its own under Xvfb with
// openbox). Prints "name: ours X, peer Y, ratio R" lines at the end.
#include "RecordingReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lorvane;

namespace {

constexpr int kIterations = 3;
std::map<std::string, double> gPss;

// One run of the road's driver: its time in seconds and PSS in MiB, or false.
bool runRoad(const std::string& mode, double& seconds, double& pss)
{
    const std::string program = mode == "ours" ? LORVANE_EXECUTABLE : LORVANE_BARE_WINDOW;
    const std::string command = "/usr/bin/python3 " LORVANE_SOURCE_DIR "/bench/desktop/exam_road.py " + mode + " '"
        + program + "'";
    FILE* output = popen(command.c_str(), "r");
    if (!output)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, output)) {
        if (std::sscanf(line, "seconds %lf pss_mib %lf", &seconds, &pss) == 2)
            found = true;
    }
    return pclose(output) == 0 && found;
}

void examRoad(benchmark::State& state, const std::string& mode)
{
    double pssTotal = 0;
    for (auto _ : state) {
        double seconds = 0;
        double pss = 0;
        if (!runRoad(mode, seconds, pss)) {
            state.SkipWithError("the road did not reach the exam page");
            return;
        }
        state.SetIterationTime(seconds);
        pssTotal += pss;
    }
    gPss[mode] = pssTotal / static_cast<double>(state.iterations());
    state.counters["pss_MiB"] = gPss[mode];
}

}

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("LORVANE_BENCH_DESKTOP")) {
        setenv("LORVANE_BENCH_DESKTOP", "1", 1);
        std::vector<char*> command { const_cast<char*>("bash"),
            const_cast<char*>(LORVANE_SOURCE_DIR "/tests/platform/desktop/with-desktop"), const_cast<char*>("--size"),
            const_cast<char*>("1280x800"), const_cast<char*>("--") };
        for (int index = 0; index < argc; ++index)
            command.push_back(argv[index]);
        command.push_back(nullptr);
        execvp("bash", command.data());
        std::perror("with-desktop");
        return 1;
    }
    for (const char* mode : { "ours", "peer" }) {
        benchmark::RegisterBenchmark((std::string("exam_road/") + mode).c_str(),
            [mode = std::string(mode)](benchmark::State& state) { examRoad(state, mode); })
            ->UseManualTime()
            ->Iterations(kIterations)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/manual_time";
    reporter.printRatio("exam_road_to_load_finished", "exam_road/ours" + suffix, "exam_road/peer" + suffix, "ms");
    if (gPss.count("ours") && gPss.count("peer"))
        std::printf("exam_road_pss: ours %.1f MiB, peer %.1f MiB, ratio %.2f\n", gPss["ours"], gPss["peer"],
            gPss["ours"] / gPss["peer"]);
    benchmark::Shutdown();
    return 0;
}
