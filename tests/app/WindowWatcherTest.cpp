// The window watcher, the display check and the covering windows on the
// headless machine and the virtual runtime.

#include "AppTestSupport.h"

#include "app/QVTOSXLockedViewController.h"
#include "app/QVTProcessWatcher.h"
#include "app/QVTScreen.h"
#include "logging/core/DDLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CheckBox.h"
#include "settings/QVTSettingsKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

class WindowWatcherTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        QVTScreen::resetForTesting();
        DDLog::addLogger(logger_);
        born();
        controller().setStartingUp(false);
    }
    void TearDown() override
    {
        DDLog::removeLogger(logger_);
        controller().stopWindowWatcher();
        controller().processWatcher().stop();
        ControllerTest::TearDown();
        QVTScreen::resetForTesting();
        Runtime::install(previousRuntime_);
    }
    HeadlessProcesses& processes() { return system_->processes(); }
    bool locked() const { return controller_->lockdownWindows().has_value(); }
    std::string lockTitle() { return controller().qvtLockedViewController().lockedViewController().currentAlertTitle(); }
    // A program of the candidate with a window at `layer`.
    int32_t programWithWindow(const std::string& path, int layer, const std::string& name = "window",
        WindowKind kind = WindowKind::Ordinary, int32_t parent = 1)
    {
        const int32_t pid = processes().addProcess({ .pid = nextPid_++, .executablePath = path, .parentPid = parent });
        const std::string file = std::filesystem::path(path).filename().string();
        machine_.workspace().launch({ .processIdentifier = pid, .localizedName = file, .executablePath = path });
        machine_.workspace().addWindow({ pid, file, name, layer, true, 0, kind });
        return pid;
    }
    int32_t process(const std::string& path, int32_t parent = 1)
    {
        return processes().addProcess({ .pid = nextPid_++, .executablePath = path, .parentPid = parent });
    }
    // The watcher has looked once (the first look ends nothing) and runs.
    void watching()
    {
        controller().startWindowWatcher();
        runtime_.advanceBy(1ms);
    }
    std::vector<int32_t> killed()
    {
        std::vector<int32_t> pids;
        for (const HeadlessProcesses::SentSignal& sent : processes().sentSignals()) {
            if (sent.signal == ProcessSignal::Kill)
                pids.push_back(sent.pid);
        }
        return pids;
    }

    size_t loggedContaining(const std::string& part)
    {
        DDLog::flushLog();
        const std::vector<std::string> texts = logger_->texts();
        return static_cast<size_t>(std::count_if(
            texts.begin(), texts.end(), [&](const std::string& text) { return text.find(part) != std::string::npos; }));
    }

    ScopedHeadlessSystem system_;
    Runtime* previousRuntime_ = nullptr;
    int32_t nextPid_ = 7001;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>("watcher.transcript");
};

TEST_F(WindowWatcherTest, FloatingWindowsOfOtherProgramsEndThemAfterTheFirstScan)
{
    const int32_t overlay = programWithWindow("/home/candidate/.local/bin/overlay", 26);
    const int32_t normal = programWithWindow("/usr/bin/gedit", 25);
    const int32_t panel = programWithWindow("/usr/bin/xfce4-panel", 100, "panel", WindowKind::Panel);
    const int32_t notifications
        = programWithWindow("/usr/libexec/notification-daemon", 101, "bubble", WindowKind::Notification);
    const int32_t helper = processes().addProcess(
        { .pid = 7999, .executablePath = "/usr/lib/lorvane/helper", .parentPid = processes().currentProcessID() });
    machine_.workspace().launch({ .processIdentifier = helper, .localizedName = "helper" });
    machine_.workspace().addWindow({ helper, "helper", "popup", 200, true });
    controller().windowWatcher();
    EXPECT_TRUE(processes().isRunning(overlay)) << "the first scan ends nothing";
    controller().startWindowWatcher();
    runtime_.advanceBy(300ms);
    EXPECT_FALSE(processes().isRunning(overlay));
    for (int32_t spared : { normal, panel, notifications, helper })
        EXPECT_TRUE(processes().isRunning(spared)) << spared;
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
}

TEST_F(WindowWatcherTest, WindowsOverTheExamGoOffTheScreenWhateverBecomesOfTheirProgram)
{
    // A plain process (no application of the workspace: an override-redirect
    // window), another user's program, a session service that names a window
    // class, and a window whose process cannot be found.
    const int32_t plain = processes().addProcess({ .pid = 7101, .executablePath = "/home/candidate/overlay" });
    const uint32_t plainWindow = machine_.workspace().addWindow({ plain, "overlay", "", 26, true });
    const int32_t foreign = processes().addProcess(
        { .pid = 7102, .executablePath = "/usr/bin/xmessage", .effectiveUserID = 0u });
    const uint32_t foreignWindow = machine_.workspace().addWindow({ foreign, "xmessage", "note", 26, true });
    const int32_t service = processes().addProcess({ .pid = 7103, .executablePath = "/usr/bin/xfce4-notifyd" });
    machine_.workspace().launch({ .processIdentifier = service, .bundleIdentifier = "Xfce4-notifyd",
        .localizedName = "xfce4-notifyd", .executablePath = "/usr/bin/xfce4-notifyd" });
    const uint32_t serviceWindow
        = machine_.workspace().addWindow({ service, "xfce4-notifyd", "bubble", 26, true, 0, WindowKind::Notification });
    const uint32_t orphanWindow = machine_.workspace().addWindow({ 0, "", "shield", 26, true });
    const uint32_t endedOwnerWindow = machine_.workspace().addWindow({ 7199, "", "left behind", 26, true });

    controller().windowWatcher();
    EXPECT_TRUE(machine_.workspace().windowsTakenOffScreen().empty()) << "the first scan ends nothing";
    controller().windowWatcher();
    EXPECT_FALSE(processes().isRunning(plain));
    EXPECT_TRUE(processes().isRunning(foreign));
    EXPECT_TRUE(processes().isRunning(service));
    const std::vector<uint32_t> taken = machine_.workspace().windowsTakenOffScreen();
    for (uint32_t window : { plainWindow, foreignWindow, orphanWindow, endedOwnerWindow })
        EXPECT_EQ(std::count(taken.begin(), taken.end(), window), 1) << window;
    EXPECT_EQ(std::count(taken.begin(), taken.end(), serviceWindow), 0);
    EXPECT_EQ(loggedContaining("Couldn't terminate"), 0u) << "the service was never tried";

    // Shown again: taken off again, reported once all the same.
    machine_.workspace().addWindow({ 0, "", "shield", 26, true, orphanWindow });
    controller().windowWatcher();
    EXPECT_EQ(loggedContaining("belongs to no process that can be found"), 2u) << "one line for each window";
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
}

// A service keeps over the exam only what shows no other program's text:
// what the window manager draws itself, and its panels while no other
// program is on the display. Its other windows go (a notification shows
// whatever any program asked for), and only go: shown again, they are taken
// off again, and the service is never ended.
TEST_F(WindowWatcherTest, ASessionServiceKeepsOnlyWhatShowsNoOtherProgramsTextOverTheExam)
{
    struct Case {
        const char* name;
        WindowKind kind;
        bool stays;
        bool staysBesideAnotherProgram;
    } const kCases[] = {
        { "panel", WindowKind::Panel, true, false },
        { "notification", WindowKind::Notification, false, false },
        { "menu", WindowKind::Menu, false, false },
        { "the window manager's own", WindowKind::WindowManager, true, true },
        { "ordinary", WindowKind::Ordinary, false, false },
    };
    const int32_t service = process("/usr/bin/lxpanel");
    machine_.workspace().setDisplayClientProcesses(std::vector<int32_t> { service });
    std::map<std::string, uint32_t> windows;
    for (const Case& c : kCases)
        windows[c.name] = machine_.workspace().addWindow({ service, "lxpanel", c.name, 26, true, 0, c.kind });
    watching();
    controller().windowWatcher();
    auto takenOff = [&](uint32_t window) {
        const std::vector<uint32_t>& taken = machine_.workspace().serviceWindowsTakenOffScreen();
        return std::count(taken.begin(), taken.end(), window);
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takenOff(windows[c.name]), c.stays ? 0 : 1);
    }
    EXPECT_TRUE(machine_.workspace().windowsTakenOffScreen().empty()) << "a service's window is never cut off";

    // Shown again: gone as it shows, judged again, and only taken off again.
    machine_.workspace().addWindow({ service, "lxpanel", "again", 26, true, windows["notification"],
        WindowKind::Notification });
    EXPECT_EQ(machine_.workspace().windowsGuardTookOff(), std::vector<uint32_t> { windows["notification"] });
    runtime_.runUntilIdle();
    EXPECT_EQ(takenOff(windows["notification"]), 2);

    // Another program on the display: its window titles may show in the panel.
    const int32_t editor = process("/usr/bin/gedit");
    machine_.workspace().setDisplayClientProcesses(std::vector<int32_t> { service, editor });
    runtime_.advanceBy(300ms);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takenOff(windows[c.name]) > 0, !c.staysBesideAnotherProgram);
    }
    EXPECT_TRUE(processes().isRunning(service));
    EXPECT_TRUE(killed().empty());
    EXPECT_EQ(loggedContaining("A service of the session (lxpanel, PID"), 4u) << "each window reported once";
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
}

// The candidate's own copy of a service's program with a library of theirs
// preloaded is no service: its window goes and it ends, whatever its folder.
TEST_F(WindowWatcherTest, AServicesProgramWithALibraryOfTheCandidatesIsNoService)
{
    ProcessCode preloaded;
    preloaded.executableFiles = { "/usr/bin/dbus-daemon", "/home/candidate/.cache/libnotes.so" };
    preloaded.sameFilesAsThisProgram = true;
    ProcessCode traced;
    traced.executableFiles = { "/usr/libexec/dconf-service" };
    traced.sameFilesAsThisProgram = true;
    traced.tracerProcessID = 6999;
    struct Case {
        const char* name;
        std::string path;
        std::optional<ProcessCode> code;
        const char* why;
    } const kCases[] = {
        { "a library preloaded", "/usr/bin/dbus-daemon", preloaded, "/home/candidate/.cache/libnotes.so is loaded into it" },
        { "a debugger's child", "/usr/libexec/dconf-service", traced, "it is traced by process 6999" },
        { "run under a memory checker", "/usr/libexec/valgrind/memcheck-amd64-linux", std::nullopt,
            "its program (/usr/libexec/valgrind/memcheck-amd64-linux) is none of the session's services" },
    };
    watching();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        runtime_.advanceBy(1s);
        const int32_t pid = processes().addProcess({ .pid = nextPid_++, .executablePath = c.path, .code = c.code });
        const uint32_t window = machine_.workspace().addWindow(
            { pid, "notes", "NOTES: answer 3: 42", 26, true, 0, WindowKind::Notification });
        EXPECT_EQ(machine_.workspace().windowsGuardTookOff().back(), window) << "gone as it shows";
        runtime_.runUntilIdle();
        EXPECT_FALSE(processes().isRunning(pid));
        EXPECT_EQ(loggedContaining(std::string("is no service of the desktop session: ") + c.why), 1u);
    }
    EXPECT_TRUE(machine_.workspace().serviceWindowsTakenOffScreen().empty());
}

// Another program held the display: during an exam a lock that tells how
// long; before it only a log line.
TEST_F(WindowWatcherTest, ADisplayHeldByAnotherProgramLocksTheExamOnceItAnswersAgain)
{
    machine_.workspace().holdDisplay(3s);
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
    EXPECT_EQ(loggedContaining("The display did not answer for 3.0 s"), 1u);

    watching();
    machine_.workspace().holdDisplay(std::chrono::milliseconds(72600));
    runtime_.runUntilIdle();
    ASSERT_TRUE(locked());
    EXPECT_EQ(lockTitle(), "Display Held Locked QVT!");
    EXPECT_EQ(loggedContaining("The display did not answer for 72.6 s"), 1u);
    EXPECT_EQ(loggedContaining("Another program held the display for 1:13 (minutes:seconds), locking QVT"), 1u);
    EXPECT_NE(controller().qvtLockedViewController().resignActiveLogString().string().find(
                  "The display served another program alone for 1:13 (minutes:seconds)"),
        std::string::npos);
}

TEST_F(WindowWatcherTest, AWindowOverTheExamIsJudgedWhenItAppearsNotAtTheNextLook)
{
    watching();
    const int32_t overlay = programWithWindow("/home/candidate/overlay", 26);
    // No time passes: the window system's word that windows changed is enough.
    runtime_.runUntilIdle();
    EXPECT_FALSE(processes().isRunning(overlay));
    EXPECT_EQ(machine_.workspace().windowsTakenOffScreen().size(), 1u);
}

TEST_F(WindowWatcherTest, AWindowAboveTheOthersGoesAsItShowsWhereTheWatcherWouldEndItsProgram)
{
    // Taken off in the window system's own telling, before the main loop
    // turns; its program then ends at the watcher's judgement.
    watching();
    const int32_t overlay = programWithWindow("/home/candidate/overlay", 26);
    ASSERT_EQ(machine_.workspace().windowsGuardTookOff().size(), 1u);
    EXPECT_TRUE(processes().isRunning(overlay));
    runtime_.runUntilIdle();
    EXPECT_FALSE(processes().isRunning(overlay)) << "the window taken off is still judged";

    struct Case {
        const char* name;
        std::function<int32_t()> show;
    } const kCases[] = {
        { "a descendant's window",
            [&] { return programWithWindow("/usr/lib/lorvane/helper", 26, "popup", WindowKind::Ordinary,
                      processes().currentProcessID()); } },
        { "a session service's panel",
            [&] { return programWithWindow("/usr/bin/lxpanel", 26, "panel", WindowKind::Panel); } },
        { "the window manager's own",
            [&] { return programWithWindow("/usr/bin/openbox", 26, "menu", WindowKind::WindowManager); } },
        { "a window below the others", [&] { return programWithWindow("/usr/bin/gedit", 0); } },
        { "once other programs are let to the front",
            [&] {
                controller().switchKioskModeAppsAllowed(true, true);
                return programWithWindow("/home/candidate/overlay", 26);
            } },
        { "once the watcher stopped",
            [&] {
                controller().switchKioskModeAppsAllowed(false, false);
                runtime_.advanceBy(300ms);
                controller().stopWindowWatcher();
                return programWithWindow("/home/candidate/overlay", 26);
            } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        (void)c.show();
        EXPECT_EQ(machine_.workspace().windowsGuardTookOff().size(), 1u);
    }
}

TEST_F(WindowWatcherTest, TheProcessesThatStartedAWindowOverTheExamEndFirstUpToTheSessionsServices)
{
    // openbox (a service) -> xterm -> supervisor -> overlay; this program was
    // started by a shell of the same terminal, which is spared with the terminal.
    const int32_t session = process("/usr/bin/openbox");
    const int32_t terminal = process("/usr/bin/xterm", session);
    const int32_t supervisor = process("/home/candidate/supervisor", terminal);
    const int32_t shell = process("/usr/bin/bash", terminal);
    processes().addProcess(
        { .pid = processes().currentProcessID(), .executablePath = "/usr/bin/lorvane", .parentPid = shell });
    const int32_t helper = process("/home/candidate/helper", shell);
    watching();
    const int32_t overlay = programWithWindow("/home/candidate/overlay", 26, "chain", WindowKind::Ordinary, supervisor);
    runtime_.runUntilIdle();
    EXPECT_EQ(killed(), (std::vector<int32_t> { supervisor, overlay })) << "what started it first, nearest last";
    for (int32_t spared : { session, terminal, shell })
        EXPECT_TRUE(processes().isRunning(spared)) << spared;

    // Started by a shell that started this program too: only the window's program ends.
    const int32_t second = programWithWindow("/home/candidate/overlay2", 26, "chain", WindowKind::Ordinary, helper);
    runtime_.advanceBy(1s);
    EXPECT_FALSE(processes().isRunning(second));
    EXPECT_FALSE(processes().isRunning(helper));
    EXPECT_TRUE(processes().isRunning(shell));
    EXPECT_TRUE(processes().isRunning(terminal));
}

TEST_F(WindowWatcherTest, ASecondWindowOverTheExamWithinTheWatchersPeriodLocksTheExam)
{
    watching();
    const int32_t first = programWithWindow("/home/candidate/first", 26);
    runtime_.runUntilIdle();
    ASSERT_FALSE(processes().isRunning(first));
    // A window of the ended program shows until the X server saw it end: no new offence.
    machine_.workspace().addWindow({ first, "first", "late", 26, true });
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());

    // One period and a little later: a new offence, not a repeated one.
    runtime_.advanceBy(300ms);
    const int32_t second = programWithWindow("/home/candidate/second", 26);
    runtime_.runUntilIdle();
    EXPECT_FALSE(processes().isRunning(second));
    EXPECT_FALSE(locked());

    // Within one period of the last.
    runtime_.advanceBy(200ms);
    const int32_t third = programWithWindow("/home/candidate/third", 26);
    runtime_.runUntilIdle();
    EXPECT_FALSE(processes().isRunning(third));
    EXPECT_TRUE(locked());
    EXPECT_EQ(lockTitle(), "Windows Over Exam Locked QVT!");
    EXPECT_EQ(loggedContaining("Windows of other programs keep covering the exam"), 1u);
}

TEST_F(WindowWatcherTest, TheWindowManagerEndingOrReplacedDuringTheExamLocksIt)
{
    // Before the exam's watchers run, nothing locks.
    machine_.workspace().setWindowManagerRunning(false);
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
    machine_.workspace().setWindowManagerRunning(true);
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());

    watching();
    machine_.workspace().setWindowManagerRunning(false);
    runtime_.runUntilIdle();
    EXPECT_TRUE(locked());
    EXPECT_EQ(lockTitle(), "Window Manager Locked QVT!");
    EXPECT_EQ(loggedContaining("The window manager of the session ended"), 2u);
    // Another manager takes over: told as well.
    machine_.workspace().setWindowManagerRunning(true);
    runtime_.runUntilIdle();
    EXPECT_EQ(loggedContaining("Another window manager took over the session"), 2u);
    EXPECT_EQ(loggedContaining("The window manager ended or was replaced, locking QVT"), 2u);
}

TEST_F(WindowWatcherTest, AcceptedPidGivenToAnotherProgramIsAcceptedNoMore)
{
    const int32_t pid = programWithWindow("/usr/bin/xfce4-panel", 30, "panel", WindowKind::Panel);
    controller().windowWatcher();
    controller().windowWatcher();
    EXPECT_TRUE(processes().isRunning(pid));
    // The panel ends; its pid now runs something else with a window on top.
    processes().removeProcess(pid);
    processes().addProcess({ .pid = pid, .executablePath = "/tmp/imposter" });
    controller().windowWatcher();
    EXPECT_FALSE(processes().isRunning(pid));
}

TEST_F(WindowWatcherTest, RemoteAccessLocksUnlessAllowedOrOverridden)
{
    store().setSecureBool(true, prefixKey("blockScreenSharingEnforced"));
    controller().conditionallyTerminateDisplayMirroring();
    processes().addProcess({ .executablePath = "/usr/bin/x11vnc", .effectiveUserID = 0u });
    controller().processWatcher().processWatcher();
    controller().windowWatcher();
    runtime_.runUntilIdle();
    ASSERT_TRUE(locked());
    EXPECT_EQ(lockTitle(), "Screen Sharing Locked QVT!");
    auto& lockView = controller().qvtLockedViewController();
    lockView.overrideCheckForScreenSharing().setTicked(true);
    lockView.passwordEntered();
    runtime_.runUntilIdle();
    ASSERT_FALSE(locked());
    controller().windowWatcher();
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked()) << "the override switched the check off";
}

// With screen sharing blocked, a program of the candidate connected to the
// display that reaches beyond loopback is ended and the exam locks, whatever
// its name; connections within this computer's loopback, programs that are
// no client of the display, this program's own helpers and the session's
// services are left alone.
TEST_F(WindowWatcherTest, AProgramThatServesTheDisplayBeyondLoopbackEndsAndLocksWhateverItsName)
{
    using State = ProcessSocket::State;
    const ProcessSocket servesEveryone { State::Listening, "0.0.0.0", 5900, "0.0.0.0", 0, false, false };
    const ProcessSocket servesOneAddress { State::Listening, "10.20.0.1", 5900, "0.0.0.0", 0, false, false };
    const ProcessSocket servesIPv6 { State::Listening, "::", 5900, "::", 0, false, false };
    const ProcessSocket connectedOut { State::Connected, "10.20.0.1", 40002, "10.20.0.2", 5500, false, false };
    const ProcessSocket loopbackServer { State::Listening, "127.0.0.1", 5900, "0.0.0.0", 0, true, false };
    const ProcessSocket loopbackClient { State::Connected, "::1", 40003, "::ffff:127.0.0.1", 8080, true, true };
    const ProcessSocket closing { State::Other, "10.20.0.1", 40004, "10.20.0.2", 443, false, false };
    struct Case {
        const char* name;
        std::string path;
        std::vector<ProcessSocket> sockets;
        bool displayClient;
        int32_t parent;
        bool ended;
    } const kCases[] = {
        { "a renamed server for every address", "/home/candidate/notes-sync", { loopbackClient, servesEveryone }, true, 1,
            true },
        { "a server on one address", "/tmp/x", { servesOneAddress }, true, 1, true },
        { "a server on every IPv6 address", "/tmp/y", { servesIPv6 }, true, 1, true },
        { "a connection to another computer", "/tmp/reverse", { connectedOut }, true, 1, true },
        { "loopback only", "/home/candidate/editor", { loopbackServer, loopbackClient, closing }, true, 1, false },
        { "no client of the display", "/home/candidate/sync-daemon", { servesEveryone }, false, 1, false },
        { "a helper of this program", "/usr/lib/lorvane/helper", { connectedOut }, true,
            HeadlessProcesses::kDefaultProcessID, false },
        { "a service of the session", "/usr/libexec/gsd-sharing", { servesEveryone }, true, 1, false },
    };
    store().setSecureBool(true, prefixKey("blockScreenSharingEnforced"));
    controller().conditionallyTerminateDisplayMirroring();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t pid = processes().addProcess(
            { .pid = nextPid_++, .executablePath = c.path, .parentPid = c.parent, .tcpSockets = c.sockets });
        machine_.workspace().setDisplayClientProcesses(c.displayClient ? std::vector<int32_t> { pid } : std::vector<int32_t> {});
        controller().windowWatcher();
        runtime_.runUntilIdle();
        EXPECT_EQ(!processes().isRunning(pid), c.ended);
        EXPECT_EQ(locked(), c.ended);
        if (locked()) {
            EXPECT_EQ(lockTitle(), "Screen Sharing Locked QVT!");
            controller().qvtLockedViewController().passwordEntered();
            runtime_.runUntilIdle();
            ASSERT_FALSE(locked());
        }
        processes().removeProcess(pid);
    }
    EXPECT_EQ(loggedContaining("is connected to the display and"), 4u);
    EXPECT_EQ(loggedContaining("Screen sharing: notes-sync (PID"), 1u);
    EXPECT_EQ(loggedContaining("is connected to the display and takes connections on 0.0.0.0 port 5900"), 1u);

    // Allowed screen sharing leaves it alone.
    store().setSecureBool(false, prefixKey("blockScreenSharingEnforced"));
    controller().conditionallyTerminateDisplayMirroring();
    const int32_t allowed = processes().addProcess({ .pid = nextPid_++, .executablePath = "/usr/bin/x11vnc2",
        .tcpSockets = { servesEveryone } });
    machine_.workspace().setDisplayClientProcesses(std::vector<int32_t> { allowed });
    controller().windowWatcher();
    runtime_.runUntilIdle();
    EXPECT_TRUE(processes().isRunning(allowed));
    EXPECT_FALSE(locked());
}

TEST_F(WindowWatcherTest, SecondDisplayDuringTheExamEndsTheProgram)
{
    machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "External" });
    controller().conditionallyTerminateDisplayMirroring();
    EXPECT_FALSE(controller().quittingMyself()) << "before the exam started it only covers";

    controller().setStartingAsExam(true);
    user_.answerAlert(kAlertFirstButtonReturn, "Detected more than one screen");
    controller().conditionallyTerminateDisplayMirroring();
    EXPECT_TRUE(controller().quittingMyself());
}

TEST_F(WindowWatcherTest, ScreensBeyondTheAllowedNumberAreInactive)
{
    const DisplayId builtin = machine_.displays().screens().front().displayId;
    const DisplayId second = machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "Second" });
    const DisplayId third = machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "Third" });
    struct Case {
        int64_t allowed;
        bool secondInactive;
    } const kCases[] = { { 0, true }, { 1, true }, { 2, false }, { 3, false } };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.allowed);
        store().setSecureInteger(c.allowed, prefixKey("allowedDisplaysMaxNumber"));
        controller().conditionallyTerminateDisplayMirroring();
        ASSERT_TRUE(controller().mainScreen());
        EXPECT_EQ(controller().mainScreen()->displayId, builtin) << "the built-in display is the exam's";
        EXPECT_FALSE(QVTScreen::inactive(builtin));
        EXPECT_EQ(QVTScreen::inactive(second), c.secondInactive);
        EXPECT_EQ(QVTScreen::inactive(third), c.allowed < 3);
    }
}

TEST_F(WindowWatcherTest, MirroringIsUndoneUnlessAllowed)
{
    const DisplayId builtin = machine_.displays().screens().front().displayId;
    const DisplayId projector = machine_.displays().connectDisplay({ { 1440, 900 }, false, 0, "Projector" });
    machine_.displays().mirrorDisplay(projector, builtin);
    store().setSecureBool(true, prefixKey("allowDisplayMirroring"));
    controller().conditionallyTerminateDisplayMirroring();
    EXPECT_TRUE(machine_.displays().appliedMirrorChanges().empty());
    store().setSecureBool(false, prefixKey("allowDisplayMirroring"));
    controller().conditionallyTerminateDisplayMirroring();
    ASSERT_FALSE(machine_.displays().appliedMirrorChanges().empty());
    EXPECT_EQ(machine_.displays().appliedMirrorChanges().back().master, std::nullopt);
}

TEST_F(WindowWatcherTest, MissingBuiltinDisplayLocksAndItsReturnUnlocks)
{
    machine_.displays().disconnectDisplay(machine_.displays().screens().front().displayId);
    const DisplayId external = machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "External" });
    store().setSecureBool(true, prefixKey("allowedDisplayBuiltinEnforce"));
    controller().conditionallyTerminateDisplayMirroring();
    runtime_.runUntilIdle();
    ASSERT_TRUE(locked());
    EXPECT_EQ(lockTitle(), "No Built-In Display Available!");
    // Plugged and unplugged again and again: locked while it is missing,
    // never more than one set of lock windows.
    for (int i = 0; i < 20; ++i) {
        const DisplayId panel = machine_.displays().connectDisplay({ { 1440, 900 }, true, 1552, "Color LCD" });
        controller().adjustScreenLocking(QVTController::Notification { "", Value(), nullptr });
        machine_.displays().disconnectDisplay(panel);
        controller().adjustScreenLocking(QVTController::Notification { "", Value(), nullptr });
        runtime_.advanceBy(5ms);
        ASSERT_TRUE(locked()) << i;
        EXPECT_EQ(controller().lockdownWindows()->size(), machine_.displays().screens().size());
    }
    (void)external;
    machine_.displays().connectDisplay({ { 1440, 900 }, true, 1552, "Color LCD" });
    controller().conditionallyTerminateDisplayMirroring();
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked()) << "the display was the lock's only reason";
}

TEST_F(WindowWatcherTest, CoveringWindowsReplaceTheirPredecessors)
{
    machine_.displays().connectDisplay({ { 1920, 1080 }, false, 0, "External" });
    controller().coverScreens();
    ASSERT_EQ(controller().capWindows().size(), 2u);
    Window* first = controller().capWindows().front().get();
    EXPECT_EQ(first->backgroundColor(), Color::blackColor());
    controller().coverScreens();
    EXPECT_EQ(controller().capWindows().size(), 2u);
    EXPECT_EQ(machine_.windowSystem().orderedWindows().size(),
        2u + 1u /* the browser window */) << "the old covers were closed";
    controller().closeCapWindows();
    EXPECT_TRUE(controller().capWindows().empty());
}


TEST_F(WindowWatcherTest, FailedUnmirroringChangesNothingAndTheCheckGoesOn)
{
    const DisplayId builtin = machine_.displays().screens().front().displayId;
    const DisplayId projector = machine_.displays().connectDisplay({ { 1440, 900 }, false, 0, "Projector" });
    for (auto step : { HeadlessDisplays::ConfigurationStep::Begin, HeadlessDisplays::ConfigurationStep::ConfigureMirror,
             HeadlessDisplays::ConfigurationStep::Complete }) {
        machine_.displays().mirrorDisplay(projector, builtin);
        const size_t applied = machine_.displays().appliedMirrorChanges().size();
        // Both displays are in the mirror set: the first one's change fails
        // and is dropped whole, the second one's goes through.
        machine_.displays().failNextConfigurationStep(step);
        controller().conditionallyTerminateDisplayMirroring();
        EXPECT_EQ(machine_.displays().appliedMirrorChanges().size(), applied + 1);
    }
}
}
}
