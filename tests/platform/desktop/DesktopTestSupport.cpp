#include "DesktopTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/wait.h>

namespace lorvane::desktop_testing {
namespace {

int gArgc = 1;
char gProgramName[] = "lorvane_desktop_tests";
char* gArgv[] = { gProgramName, nullptr };

std::unique_ptr<DesktopApplication>& applicationSlot()
{
    static std::unique_ptr<DesktopApplication> application;
    return application;
}

// Makes the application before the first test and ends it after the last,
// on the main thread.
class DesktopEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        Error error;
        applicationSlot() = DesktopApplication::create(gArgc, gArgv, &error);
        ASSERT_TRUE(applicationSlot()) << error.summary();
    }
    void TearDown() override { applicationSlot().reset(); }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment
    = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

std::string shellQuoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

}

DesktopApplication& application()
{
    return *applicationSlot();
}

std::string hexId(uint64_t id)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

std::string outerFrameOf(const std::string& id)
{
    return runCommand("eval $(xwininfo -id " + id + " | awk '/Absolute upper-left X/{print \"X=\"$4} "
        "/Absolute upper-left Y/{print \"Y=\"$4} /Width:/{print \"W=\"$2} /Height:/{print \"H=\"$2}'); "
        "set -- $(xprop -id " + id + " _NET_FRAME_EXTENTS | tr -d ',' | awk -F' = ' '{print $2}'); "
        "[ $# -eq 4 ] && [ \"$3\" -gt 0 ] && echo \"$((X-$1)),$((Y-$3)) $((W+$1+$2))x$((H+$3+$4))\"");
}

std::string runWhileLooping(Runtime& runtime, const std::string& command, Duration guard)
{
    bool done = false;
    std::string output;
    runtime.globalQueue().async([&] {
        std::string result = runCommand(command);
        // Told through the main queue, which wakes the main loop.
        runtime.mainQueue().async([&, result] {
            output = result;
            done = true;
        });
    });
    EXPECT_TRUE(runtime.runMainLoopUntil([&] { return done; }, guard)) << command;
    return output;
}

bool waitFor(Runtime& runtime, const std::function<bool()>& condition, Duration guard)
{
    auto poll = runtime.scheduleMainTimer(std::chrono::milliseconds(20), std::chrono::milliseconds(20),
        RunLoopMode::Common, [] { });
    return runtime.runMainLoopUntil(condition, guard);
}

std::string runCommand(const std::string& command, int* status)
{
    std::string output;
    // Bounded: a tool that waits for a window that never comes fails the test instead of hanging it.
    std::string bounded = "timeout 20 bash -c " + shellQuoted(command);
    FILE* pipe = popen(bounded.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t count;
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), count);
    int result = pclose(pipe);
    if (status)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::string visibleWindowNamed(const std::string& title)
{
    // xdotool ends with an X error when a window disappears while it walks
    // the tree (another test's window closing): then it prints nothing.
    const std::string search = "timeout 60 xdotool search --sync --onlyvisible --name " + shellQuoted("^" + title + "$")
        + " 2>/dev/null | head -1";
    std::string found = runCommand("end=$(($(date +%s) + 60)); until w=$(" + search + ") && [ -n \"$w\" ] "
                                   "|| [ $(date +%s) -ge $end ]; do sleep 0.05; done; echo \"$w\"");
    while (!found.empty() && (found.back() == '\n' || found.back() == ' '))
        found.pop_back();
    return found;
}

std::string saveScreenshot(const std::string& name, const std::string& window)
{
    const char* folder = std::getenv("LORVANE_TEST_ARTIFACTS");
    std::filesystem::path directory = folder && *folder ? folder : std::filesystem::temp_directory_path();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::string path = (directory / (name + ".png")).string();
    int status = 0;
    runCommand("import -window " + shellQuoted(window.empty() ? "root" : window) + " " + shellQuoted(path) + " 2>&1", &status);
    return status == 0 ? path : std::string();
}

int colourCount(const std::string& path)
{
    int status = 0;
    std::string output = runCommand("identify -format %k " + shellQuoted(path) + " 2>/dev/null", &status);
    return status == 0 ? std::atoi(output.c_str()) : 0;
}

int monitorCount()
{
    const char* monitors = std::getenv("LORVANE_DESKTOP_MONITORS");
    return monitors ? std::atoi(monitors) : 1;
}

}
