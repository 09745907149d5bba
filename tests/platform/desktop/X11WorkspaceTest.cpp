#include "DesktopTestSupport.h"

#include "platform/desktop/X11Workspace.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::runCommand;
using desktop_testing::visibleWindowNamed;

constexpr Duration kGuard = 60s;
constexpr const char* kClient = LORVANE_WINDOW_CLIENT;
constexpr const char* kWindowsOverTheExam = LORVANE_SOURCE_DIR "/tests/support/windows_over_the_exam.py";

// tests/support/windows_over_the_exam.py, running: its windows by kind and
// the process that holds its connection to the X server.
struct WindowsOverTheExam {
    std::map<std::string, uint32_t> windows;
    int32_t holder = 0;
};

RunningApplication thisProgram()
{
    RunningApplication program;
    program.processIdentifier = static_cast<int32_t>(getpid());
    program.bundleIdentifier = "org.tarnwick.Lorvane";
    program.localizedName = "Lorvane";
    return program;
}

class X11WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("lorvane-workspace-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "applications");
        subscriptions_.push_back(workspace_.didLaunchApplication().subscribe(
            [this](const RunningApplication& application) { launched_.push_back(application); }));
        subscriptions_.push_back(workspace_.didTerminateApplication().subscribe(
            [this](const RunningApplication& application) { terminated_.push_back(application.processIdentifier); }));
        subscriptions_.push_back(workspace_.didActivateApplication().subscribe(
            [this](const RunningApplication& application) { activated_.push_back(application.processIdentifier); }));
        subscriptions_.push_back(workspace_.didUnhideApplication().subscribe(
            [this](const RunningApplication& application) { unhidden_.push_back(application.processIdentifier); }));
    }

    void TearDown() override
    {
        for (const RunningApplication& application : launched_)
            (void)::kill(application.processIdentifier, SIGKILL);
        for (pid_t helper : helpers_) {
            (void)::kill(helper, SIGKILL);
            (void)::waitpid(helper, nullptr, 0);
        }
        for (int32_t holder : holders_)
            (void)::kill(holder, SIGKILL);
        std::filesystem::remove_all(folder_);
    }

    // Starts windows_over_the_exam.py with the arguments; its windows once
    // they are all there.
    WindowsOverTheExam startWindowsOverTheExam(const std::vector<std::string>& arguments)
    {
        const std::filesystem::path output = folder_ / ("windows-" + std::to_string(helpers_.size()));
        std::vector<std::string> command { "/usr/bin/python3", kWindowsOverTheExam };
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(started, 0);
        helpers_.push_back(pid);
        WindowsOverTheExam found;
        EXPECT_TRUE(waitFor([&] {
            std::ifstream lines(output);
            std::string kind;
            std::string word;
            while (lines >> word) {
                if (word == "window") {
                    std::string id;
                    lines >> kind >> id;
                    found.windows[kind] = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
                } else if (word == "ready") {
                    lines >> found.holder;
                }
            }
            return found.holder != 0;
        }));
        holders_.push_back(found.holder);
        return found;
    }

    std::optional<WindowListEntry> listed(WindowListOption option, uint32_t number)
    {
        for (const WindowListEntry& entry : workspace_.windowList(option)) {
            if (entry.number == number)
                return entry;
        }
        return std::nullopt;
    }

    bool waitFor(const std::function<bool()>& condition)
    {
        auto poll = runtime_.scheduleMainTimer(20ms, 20ms, RunLoopMode::Common, [] { });
        return runtime_.runMainLoopUntil(condition, kGuard);
    }

    // The application of the window titled `title`, once its launch was told.
    const RunningApplication* launchedNamed(const std::string& title)
    {
        for (const RunningApplication& application : launched_) {
            if (application.localizedName == title)
                return &application;
        }
        return nullptr;
    }

    bool terminated(int32_t pid) { return std::count(terminated_.begin(), terminated_.end(), pid) > 0; }
    // The application's state now; a default one when it does not run.
    RunningApplication state(int32_t pid) { return workspace_.runningApplication(pid).value_or(RunningApplication {}); }

    std::filesystem::path folder_;
    Runtime& runtime_ = desktop_testing::application().runtime();
    X11Workspace workspace_ { runtime_, thisProgram() };
    std::vector<FeedSubscription> subscriptions_;
    std::vector<RunningApplication> launched_;
    std::vector<int32_t> terminated_;
    std::vector<int32_t> activated_;
    std::vector<int32_t> unhidden_;
    std::vector<pid_t> helpers_;
    std::vector<int32_t> holders_;
};

TEST_F(X11WorkspaceTest, AnotherProgramsWindowIsARunningApplicationFromLaunchToTermination)
{
    ASSERT_EQ(workspace_.runningApplications().size(), 1u) << "only this program on a fresh desktop";
    EXPECT_EQ(workspace_.currentApplication().processIdentifier, getpid());

    // Started from a desktop file: its id is the bundle identifier.
    ::setenv("GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/exam-helper.desktop", 1);
    Error error;
    ASSERT_TRUE(workspace_.startExecutable(kClient, { "Exam Helper" }, &error)) << error.summary();
    ::unsetenv("GIO_LAUNCHED_DESKTOP_FILE");
    ASSERT_TRUE(waitFor([&] { return launchedNamed("Exam Helper") != nullptr; }));
    const RunningApplication helper = *launchedNamed("Exam Helper");
    EXPECT_EQ(helper.bundleIdentifier, "exam-helper");
    EXPECT_EQ(helper.bundlePath, "/usr/share/applications/exam-helper.desktop");
    EXPECT_EQ(std::filesystem::canonical(helper.executablePath), std::filesystem::canonical(kClient));
    std::vector<RunningApplication> running = workspace_.runningApplications();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].processIdentifier, getpid()) << "the program first";
    EXPECT_EQ(running[1].processIdentifier, helper.processIdentifier);

    // Activated through the window manager (when it did not focus the new
    // window itself): seen in the state and told.
    const std::string window = visibleWindowNamed("Exam Helper");
    auto activateRan = std::make_shared<std::atomic<bool>>(false);
    runtime_.globalQueue().async([window, activateRan] {
        runCommand("xdotool windowactivate " + window);
        *activateRan = true;
    });
    ASSERT_TRUE(waitFor([&] { return state(helper.processIdentifier).active; }));
    // The window manager may have focused the new window before the command
    // ran: a late activation would bring the window back from hiding below.
    ASSERT_TRUE(waitFor([&] { return activateRan->load(); }));
    EXPECT_TRUE(waitFor([&] {
        return std::count(activated_.begin(), activated_.end(), helper.processIdentifier) == 1;
    }));
    EXPECT_TRUE(state(helper.processIdentifier).ownsMenuBar);
    EXPECT_FALSE(workspace_.currentApplication().active);

    // Hidden (iconified by the window manager), then unhidden.
    workspace_.hideOtherApplications();
    ASSERT_TRUE(waitFor([&] { return state(helper.processIdentifier).hidden; }));
    // The window manager marks the window hidden and unmaps it in two steps.
    EXPECT_TRUE(waitFor([&] {
        std::vector<WindowListEntry> onScreen = workspace_.windowList(WindowListOption::OnScreenOnly);
        return std::none_of(onScreen.begin(), onScreen.end(),
            [&](const WindowListEntry& entry) { return entry.ownerProcessIdentifier == helper.processIdentifier; });
    }));
    std::vector<WindowListEntry> all = workspace_.windowList(WindowListOption::All);
    auto listed = std::find_if(all.begin(), all.end(),
        [&](const WindowListEntry& entry) { return entry.ownerProcessIdentifier == helper.processIdentifier; });
    ASSERT_NE(listed, all.end());
    EXPECT_EQ(listed->name, "Exam Helper");
    EXPECT_FALSE(listed->onScreen);
    EXPECT_TRUE(workspace_.unhide(helper.processIdentifier));
    ASSERT_TRUE(waitFor([&] { return !unhidden_.empty(); }));
    EXPECT_EQ(unhidden_, std::vector<int32_t>({ helper.processIdentifier }));
    EXPECT_FALSE(state(helper.processIdentifier).hidden);

    // Asked to quit: its window closes, the program ends.
    EXPECT_TRUE(workspace_.terminate(helper.processIdentifier));
    ASSERT_TRUE(waitFor([&] { return terminated(helper.processIdentifier); }));
    EXPECT_FALSE(workspace_.runningApplication(helper.processIdentifier));

    // Nothing to ask of a program that does not run, or of this one.
    EXPECT_FALSE(workspace_.terminate(helper.processIdentifier));
    EXPECT_FALSE(workspace_.unhide(helper.processIdentifier));
    EXPECT_FALSE(workspace_.forceTerminate(getpid()));
    EXPECT_FALSE(workspace_.terminate(getpid()));
}

TEST_F(X11WorkspaceTest, WindowsAboveTheOthersAreListedWithTheProcessTheServerKnows)
{
    const WindowsOverTheExam program
        = startWindowsOverTheExam({ "override-redirect", "input-only", "off-screen", "above", "normal", "claims-hidden" });
    // The window manager takes its two windows on a later turn.
    ASSERT_TRUE(waitFor([&] {
        return listed(WindowListOption::OnScreenOnly, program.windows.at("above"))
            && listed(WindowListOption::OnScreenOnly, program.windows.at("normal"));
    }));
    struct Case {
        const char* kind;
        int layer;
        bool onScreen;
    } const kCases[] = {
        { "override-redirect", kWindowAboveOthersLayer, true },
        { "input-only", kWindowAboveOthersLayer, true },
        // It says it is minimised; the server shows it.
        { "claims-hidden", kWindowAboveOthersLayer, true },
        { "off-screen", kNormalWindowLevel, false },
        // Its _NET_WM_PID names process 1: the server knows better.
        { "above", kWindowAboveOthersLayer, true },
        { "normal", kNormalWindowLevel, true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kind);
        const std::optional<WindowListEntry> all = listed(WindowListOption::All, program.windows.at(c.kind));
        ASSERT_TRUE(all);
        EXPECT_EQ(all->ownerProcessIdentifier, program.holder);
        EXPECT_FALSE(all->ownerName.empty());
        EXPECT_EQ(all->layer, c.layer);
        EXPECT_EQ(all->onScreen, c.onScreen);
        EXPECT_EQ(listed(WindowListOption::OnScreenOnly, program.windows.at(c.kind)).has_value(), c.onScreen);
    }
    const std::vector<WindowListEntry> stack = workspace_.windowList(WindowListOption::OnScreenOnly);
    auto position = [&](const char* kind) {
        return std::find_if(stack.begin(), stack.end(),
                   [&](const WindowListEntry& entry) { return entry.number == program.windows.at(kind); })
            - stack.begin();
    };
    EXPECT_LT(position("input-only"), position("override-redirect")) << "front to back, as the server stacks them";
    EXPECT_LT(position("above"), position("normal"));

    // Taken off the screen: unmapped, as the server says.
    EXPECT_TRUE(workspace_.takeWindowOffScreen(program.windows.at("override-redirect")));
    std::ostringstream id;
    id << "0x" << std::hex << program.windows.at("override-redirect");
    EXPECT_NE(runCommand("xwininfo -id " + id.str()).find("IsUnMapped"), std::string::npos);
    EXPECT_FALSE(listed(WindowListOption::All, program.windows.at("override-redirect")));
    EXPECT_TRUE(workspace_.takeWindowOffScreen(program.windows.at("above")));
    EXPECT_TRUE(waitFor([&] { return !listed(WindowListOption::All, program.windows.at("above")); }))
        << "the window manager let it go";
    EXPECT_FALSE(workspace_.takeWindowOffScreen(0));
    EXPECT_FALSE(workspace_.takeWindowOffScreen(0x7fffffff)) << "no such window";
}

TEST_F(X11WorkspaceTest, TheGuardTakesAWindowThatBypassesTheManagerOffAsItIsMapped)
{
    // The guard names the helper's python processes only, and is asked on a
    // thread of the workspace's own.
    std::atomic<int> asked = 0;
    std::atomic<WindowKind> kind = WindowKind::Ordinary;
    workspace_.setShownWindowGuard([&](int32_t pid, WindowKind shown) {
        ++asked;
        kind = shown;
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error)
            .filename()
            .string()
            .starts_with("python3");
    });
    const WindowsOverTheExam program = startWindowsOverTheExam({ "tooltip", "off-screen", "normal" });
    const uint32_t window = program.windows.at("tooltip");
    std::ostringstream id;
    id << "0x" << std::hex << window;
    // No turn of the main loop is needed: the window is unmapped by the time
    // its program printed that it is ready, or very soon after.
    ASSERT_TRUE(waitFor([&] { return asked > 0; }));
    ASSERT_TRUE(waitFor([&] { return runCommand("xwininfo -id " + id.str()).find("IsUnMapped") != std::string::npos; }));
    EXPECT_EQ(kind.load(), WindowKind::Menu) << "asked with the kind its type names";

    // Listed once as the window over the others it was, for the watcher to judge.
    const std::vector<WindowListEntry> first = workspace_.windowList(WindowListOption::OnScreenOnly);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().number, window);
    EXPECT_EQ(first.front().ownerProcessIdentifier, program.holder);
    EXPECT_EQ(first.front().layer, kWindowAboveOthersLayer);
    EXPECT_TRUE(first.front().onScreen);
    EXPECT_FALSE(listed(WindowListOption::OnScreenOnly, window)) << "once";
    EXPECT_TRUE(workspace_.takeWindowOffScreen(window));

    // No guard: shown windows stay.
    workspace_.setShownWindowGuard(nullptr);
    const WindowsOverTheExam second = startWindowsOverTheExam({ "override-redirect" });
    EXPECT_TRUE(
        waitFor([&] { return listed(WindowListOption::OnScreenOnly, second.windows.at("override-redirect")).has_value(); }));
    EXPECT_TRUE(listed(WindowListOption::OnScreenOnly, program.windows.at("normal")));
    EXPECT_EQ(asked, 1) << "only the window that bypasses the manager and shows on the screen was judged";
}

TEST_F(X11WorkspaceTest, AWindowThatComesBackLosesItsConnection)
{
    const WindowsOverTheExam program = startWindowsOverTheExam({ "--remap", "override-redirect", "input-only" });
    const uint32_t window = program.windows.at("override-redirect");
    ASSERT_TRUE(workspace_.takeWindowOffScreen(window));
    // The program shows it again at once.
    ASSERT_TRUE(waitFor([&] { return listed(WindowListOption::OnScreenOnly, window).has_value(); }));
    EXPECT_TRUE(workspace_.takeWindowOffScreen(window));
    // Its connection is closed: both windows go, and the program, which
    // cannot go on without its display, ends.
    EXPECT_TRUE(waitFor([&] {
        return !listed(WindowListOption::All, window) && !listed(WindowListOption::All, program.windows.at("input-only"));
    }));
    EXPECT_TRUE(waitFor([&] { return ::waitpid(helpers_.back(), nullptr, WNOHANG) == helpers_.back(); }));
    helpers_.pop_back();
}

TEST_F(X11WorkspaceTest, AServicesWindowThatComesBackIsOnlyTakenOffAgain)
{
    const WindowsOverTheExam program = startWindowsOverTheExam({ "--remap", "override-redirect", "input-only" });
    const uint32_t window = program.windows.at("override-redirect");
    for (int time = 0; time < 3; ++time) {
        ASSERT_TRUE(workspace_.takeServiceWindowOffScreen(window));
        ASSERT_TRUE(waitFor([&] { return listed(WindowListOption::OnScreenOnly, window).has_value(); }))
            << "shown again";
    }
    EXPECT_TRUE(listed(WindowListOption::All, program.windows.at("input-only"))) << "its connection stays";
    EXPECT_EQ(::waitpid(helpers_.back(), nullptr, WNOHANG), 0) << "its program runs";
    EXPECT_FALSE(workspace_.takeServiceWindowOffScreen(0));
}

TEST_F(X11WorkspaceTest, AWindowKeepsTheProcessThatOpenedItsConnection)
{
    // The program hands its connection to a child and ends: the server still
    // names the ended process, which the watcher cannot find any more.
    const WindowsOverTheExam program = startWindowsOverTheExam({ "--orphan", "override-redirect" });
    const pid_t ended = helpers_.back();
    ASSERT_TRUE(waitFor([&] { return ::waitpid(ended, nullptr, WNOHANG) == ended; }));
    helpers_.pop_back();
    // The child shows the window once the ended process is gone.
    std::optional<WindowListEntry> entry;
    ASSERT_TRUE(waitFor([&] {
        entry = listed(WindowListOption::OnScreenOnly, program.windows.at("override-redirect"));
        return entry.has_value();
    }));
    EXPECT_EQ(entry->ownerProcessIdentifier, ended) << "the process the server names has ended";
    EXPECT_EQ(entry->layer, kWindowAboveOthersLayer);
}

TEST_F(X11WorkspaceTest, AWindowThatClaimsAnotherProcessIsItsOwnProgramsApplication)
{
    // The window's _NET_WM_PID names this machine's first process.
    const WindowsOverTheExam program = startWindowsOverTheExam({ "--claim", "1", "normal" });
    ASSERT_TRUE(waitFor([&] { return launchedNamed("normal window") != nullptr; }));
    EXPECT_EQ(launchedNamed("normal window")->processIdentifier, program.holder);
    EXPECT_FALSE(workspace_.runningApplication(1));
    const std::optional<WindowListEntry> entry = listed(WindowListOption::OnScreenOnly, program.windows.at("normal"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->ownerProcessIdentifier, program.holder);
}

TEST_F(X11WorkspaceTest, AWindowShownOrMovedIsToldAtOnceAndTheWindowManagerIsKnown)
{
    int changes = 0;
    FeedSubscription subscription = workspace_.windowsDidChange().subscribe([&] { ++changes; });
    EXPECT_TRUE(workspace_.windowManagerRunning());
    const WindowsOverTheExam program = startWindowsOverTheExam({ "tooltip" });
    ASSERT_TRUE(waitFor([&] { return changes > 0; }));
    const std::optional<WindowListEntry> entry = listed(WindowListOption::OnScreenOnly, program.windows.at("tooltip"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, WindowKind::Menu);
    const int before = changes;
    runCommand("xdotool windowmove " + std::to_string(program.windows.at("tooltip")) + " 120 130");
    EXPECT_TRUE(waitFor([&] { return changes > before; }));
}

TEST_F(X11WorkspaceTest, EveryDesktopSwitchIsAChangeOfTheActiveSpace)
{
    int switches = 0;
    FeedSubscription subscription = workspace_.activeSpaceDidChange().subscribe([&] { ++switches; });
    runCommand("xdotool set_desktop 1");
    EXPECT_TRUE(waitFor([&] { return switches == 1; }));
    runCommand("xdotool set_desktop 0");
    EXPECT_TRUE(waitFor([&] { return switches == 2; }));
}

TEST_F(X11WorkspaceTest, DesktopFilesLaunchAndSchemeHandlersAreReadFromTheDataFolders)
{
    const std::filesystem::path desktopFile = folder_ / "applications" / "notes-viewer.desktop";
    std::ofstream(desktopFile) << "[Desktop Entry]\nType=Application\nName=Notes\n"
                               << "Exec=" << kClient << " \"Notes Viewer\" %U\n"
                               << "[Desktop Action New]\nExec=/bin/false\n";
    std::ofstream(folder_ / "applications" / "mimeinfo.cache")
        << "[MIME Cache]\nx-scheme-handler/https=notes-viewer.desktop;other-browser.desktop;\n"
        << "x-scheme-handler/qvts=lorvane.desktop;\n";
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (folder_ / "none").c_str(), 1);
    EXPECT_EQ(workspace_.applicationsForURLScheme("https"), std::vector<std::string>({ "notes-viewer", "other-browser" }));
    EXPECT_EQ(workspace_.applicationsForURLScheme("qvts"), std::vector<std::string>({ "lorvane" }));
    EXPECT_TRUE(workspace_.applicationsForURLScheme("ftp").empty());
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");

    std::vector<std::string> outcomes;
    auto record = [&](const Error* error) { outcomes.push_back(error ? error->localizedDescription : "launched"); };
    workspace_.launchApplication(desktopFile.string(), record);
    workspace_.launchApplication((folder_ / "missing.desktop").string(), record);
    workspace_.launchApplication((folder_ / "missing-program").string(), record);
    ASSERT_TRUE(waitFor([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes[0], "launched");
    EXPECT_NE(outcomes[1].find("cannot be found"), std::string::npos) << outcomes[1];
    EXPECT_NE(outcomes[2].find("cannot be found"), std::string::npos) << outcomes[2];

    // The field code hands nothing over: the title is the quoted argument alone.
    ASSERT_TRUE(waitFor([&] { return launchedNamed("Notes Viewer") != nullptr; }));
    const int32_t viewer = launchedNamed("Notes Viewer")->processIdentifier;
    EXPECT_TRUE(workspace_.forceTerminate(viewer));
    ASSERT_TRUE(waitFor([&] { return terminated(viewer); }));
}

}
}
