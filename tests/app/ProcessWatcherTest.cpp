// The process watcher and the kill operations on the headless machine and
// the virtual runtime, and once on real processes and real threads.

#include "AppTestSupport.h"

#include "app/QVTOSXLockedViewController.h"
#include "app/QVTProcessWatcher.h"
#include "platform/ui/CheckBox.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/ThreadedRuntime.h"
#include "settings/QVTSettingsKeys.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

class ProcessWatcherTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        born();
    }
    void TearDown() override
    {
        controller().processWatcher().stop();
        ControllerTest::TearDown();
        Runtime::install(previousRuntime_);
    }
    HeadlessProcesses& processes() { return system_->processes(); }
    bool locked() const { return controller_->lockdownWindows().has_value(); }
    std::string lockTitle() { return controller().qvtLockedViewController().lockedViewController().currentAlertTitle(); }
    size_t notificationCount(const std::string& name) const
    {
        return static_cast<size_t>(std::count(notifications_.begin(), notifications_.end(), name));
    }

    ScopedHeadlessSystem system_;
    std::vector<std::string> notifications_;
    NotificationCenter::Observation observation_ = center_.addObserver(
        "", nullptr, [this](const NotificationCenter::Notification& note) { notifications_.push_back(note.name); });
    Runtime* previousRuntime_ = nullptr;
};

TEST_F(ProcessWatcherTest, ProhibitedProcessStartedDuringTheExamEndsWithinOneInterval)
{
    monitoring_.setProhibitedBSDProcesses({ "x11vnc", "Team*" });
    controller().startProcessWatcher();
    runtime_.advanceBy(1s);
    const int32_t vnc = processes().addProcess({ .executablePath = "/usr/local/bin/x11vnc" });
    const int32_t team = processes().addProcess({ .executablePath = "/opt/t/TeamViewer_Desktop" });
    const int32_t otherCase = processes().addProcess({ .executablePath = "/opt/t/teamviewer" });
    runtime_.advanceBy(QVTProcessWatcher::kInterval);
    EXPECT_FALSE(processes().isRunning(vnc));
    EXPECT_FALSE(processes().isRunning(team));
    EXPECT_TRUE(processes().isRunning(otherCase)) << "patterns are case-sensitive";
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
    EXPECT_EQ(controller().terminatedProcessesExecutableURLs(),
        (std::vector<std::string> { "/usr/local/bin/x11vnc", "/opt/t/TeamViewer_Desktop" }));
}

TEST_F(ProcessWatcherTest, FailedKillLocksOnlyWhenTheCandidatesProgramKeepsRunning)
{
    struct Case {
        const char* name;
        int errorNumber;
        bool locks;
    } const kCases[] = {
        { "gone (ESRCH)", ESRCH, false },
        { "not allowed (EPERM)", EPERM, false },
        { "any other failure", EIO, true },
    };
    monitoring_.setProhibitedBSDProcesses({ "anydesk" });
    controller().startProcessWatcher();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t pid = processes().addProcess({ .executablePath = "/usr/bin/anydesk" });
        processes().failSignals(pid, c.errorNumber);
        runtime_.advanceBy(QVTProcessWatcher::kInterval * 4);
        EXPECT_EQ(locked(), c.locks);
        if (c.locks) {
            EXPECT_EQ(lockTitle(), "Prohibited Process Locked QVT!");
            EXPECT_EQ(controller().runningProhibitedProcessesCopy().size(), 1u) << "reported once, not every run";
        }
        processes().removeProcess(pid);
    }
}

TEST_F(ProcessWatcherTest, PatternMatchingEverythingSparesTheProgramTheSessionAndOtherUsers)
{
    HeadlessProcesses& table = processes();
    const int32_t self = table.currentProcessID();
    const int32_t helper = table.addProcess({ .executablePath = "/usr/lib/lorvane/QtWebEngineProcess", .parentPid = self });
    const int32_t grandchild = table.addProcess({ .executablePath = "/usr/bin/checker", .parentPid = helper });
    const int32_t shell = table.addProcess({ .executablePath = "/usr/bin/gnome-shell" });
    const int32_t portal = table.addProcess({ .executablePath = "/usr/libexec/xdg-desktop-portal-gtk" });
    const int32_t root = table.addProcess({ .executablePath = "/usr/sbin/cron", .effectiveUserID = 0u });
    const int32_t rootTool = table.addProcess({ .executablePath = "/opt/tool/agent", .effectiveUserID = 0u });
    const int32_t fakeShell = table.addProcess({ .executablePath = "/home/candidate/gnome-shell" });
    const int32_t chat = table.addProcess({ .executablePath = "/usr/bin/discord" });
    monitoring_.setProhibitedBSDProcesses({ "*" });
    controller().startProcessWatcher();
    runtime_.advanceBy(2s);
    for (int32_t spared : { self, helper, grandchild, shell, portal, root, rootTool })
        EXPECT_TRUE(table.isRunning(spared)) << spared;
    EXPECT_FALSE(table.isRunning(fakeShell)) << "a session name outside /usr/ is no session service";
    EXPECT_FALSE(table.isRunning(chat));
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
    for (const auto& sent : table.sentSignals())
        EXPECT_TRUE(sent.pid == fakeShell || sent.pid == chat) << "signalled " << sent.pid;
}

TEST_F(ProcessWatcherTest, ReusedPidIsNotKilled)
{
    const int32_t pid = processes().addProcess({ .executablePath = "/usr/bin/editor" });
    // The watcher listed a prohibited program under this pid; it has since
    // been given to another.
    EXPECT_EQ(controller().killProcessWithPID(pid, "anydesk", "/usr/bin/anydesk"), -1);
    runtime_.runUntilIdle();
    EXPECT_TRUE(processes().isRunning(pid));
    EXPECT_FALSE(locked());
    EXPECT_EQ(controller().killProcessWithPID(0, "", ""), 0) << "no process of its own: never signalled";
    EXPECT_EQ(controller().killProcessWithPID(-1, "", ""), 0);
    EXPECT_TRUE(processes().sentSignals().empty());
}

TEST_F(ProcessWatcherTest, EveryStopLocksHoweverShortAndTheLockCountsFromTheBeatBeforeIt)
{
    controller().startProcessWatcher();
    runtime_.advanceBy(1s);

    // Stopped for half a second (a SIGSTOP), then continued.
    const Date beforeStop = runtime_.wallNow();
    runtime_.freezeFor(500ms);
    ASSERT_TRUE(system_->processStops().deliver({ 4242, 1001 }));
    runtime_.runUntilIdle();
    ASSERT_TRUE(locked());
    EXPECT_EQ(lockTitle(), "QVT Process Was Stopped!");
    EXPECT_LE(controller().didLockQVTTime(), beforeStop) << "the lock counts from the last beat before the stop";
    EXPECT_GE(countLogged("Detected SIGSTOP! QVT was stopped for 0.500000 seconds (it was continued by SIGCONT from "
                          "PID 4242, user 1001)"),
        1u);

    // A second stop while locked posts nothing more; after the unlock one does.
    const size_t posted = notificationCount("detectedSIGSTOP");
    runtime_.freezeFor(100ms);
    ASSERT_TRUE(system_->processStops().deliver({ 4242, 1001 }));
    runtime_.runUntilIdle();
    EXPECT_EQ(notificationCount("detectedSIGSTOP"), posted);
    controller().qvtLockedViewController().passwordEntered();
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
    runtime_.advanceBy(1s);
    EXPECT_FALSE(locked()) << "the lock's own time is no stop";
    runtime_.freezeFor(10ms);
    ASSERT_TRUE(system_->processStops().deliver({ 4242, 1001 }));
    runtime_.runUntilIdle();
    EXPECT_TRUE(locked());
}

TEST_F(ProcessWatcherTest, NoTimeWithoutAContinueIsAStopLoadedMachineClockJumpOrSleep)
{
    struct Case {
        const char* name;
        std::function<void()> happen;
    };
    const Case cases[] = {
        { "the wall clock jumps an hour",
            [&] { runtime_.setWallNow(Date { runtime_.wallNow().secondsSince1970 + 3600 }); } },
        { "the machine sleeps for a night",
            [&] {
                machine_.powerManagement().forceSleep();
                runtime_.freezeFor(8h);
                machine_.powerManagement().wake();
            } },
        // A loaded machine: the watcher's threads get no time for seconds.
        { "no beat and no run for 10 seconds", [&] { runtime_.freezeFor(10s); } },
        { "a run reading the process table takes 10 seconds",
            [&] {
                bool slow = false;
                processes().setTableReadHook([&] {
                    if (!std::exchange(slow, true))
                        runtime_.freezeFor(10s);
                });
                runtime_.advanceBy(QVTProcessWatcher::kInterval * 2);
                processes().setTableReadHook({});
            } },
    };
    controller().startProcessWatcher();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        runtime_.advanceBy(1s);
        testCase.happen();
        runtime_.advanceBy(1s);
        EXPECT_FALSE(locked());
    }
    EXPECT_EQ(notificationCount("detectedSIGSTOP"), 0u);
}

TEST_F(ProcessWatcherTest, AContinueLocksNeitherWithStopDetectionOffNorWhileTheProgramEnds)
{
    store().setSecureBool(false, prefixKey("detectStoppedProcess"));
    controller().startProcessWatcher();
    runtime_.advanceBy(1s);
    ASSERT_TRUE(system_->processStops().deliver({ 4242, 1001 }));
    runtime_.advanceBy(1s);
    EXPECT_FALSE(locked());

    // The session's end sends SIGCONT after SIGTERM.
    store().setSecureBool(true, prefixKey("detectStoppedProcess"));
    controller().processWatcher().setDetectSIGSTOP(true);
    controller().setQuittingMyself(true);
    ASSERT_TRUE(system_->processStops().deliver({ 1, 0 }));
    runtime_.runUntilIdle();
    EXPECT_FALSE(locked());
    EXPECT_EQ(notificationCount("detectedSIGSTOP"), 0u);
    controller().setQuittingMyself(false);

    // The watcher stopped: no handler hears a continue any more.
    controller().processWatcher().stop();
    EXPECT_FALSE(system_->processStops().deliver({ 4242, 1001 }));
}

TEST_F(ProcessWatcherTest, OverriddenProcessesAreSpared)
{
    monitoring_.setProhibitedBSDProcesses({ "anydesk" });
    const int32_t pid = processes().addProcess({ .executablePath = "/usr/bin/anydesk" });
    processes().failSignals(pid, EIO);
    controller().startProcessWatcher();
    runtime_.advanceBy(1s);
    ASSERT_TRUE(locked());
    auto& lockView = controller().qvtLockedViewController();
    EXPECT_FALSE(lockView.overrideCheckForSpecifcProcesses().isHidden());
    lockView.overrideCheckForSpecifcProcesses().setTicked(true);
    lockView.passwordEntered();
    runtime_.runUntilIdle();
    ASSERT_FALSE(locked());
    EXPECT_EQ(controller().overriddenProhibitedProcesses().size(), 1u);
    const size_t signals = processes().sentSignals().size();
    runtime_.advanceBy(2s);
    EXPECT_FALSE(locked());
    EXPECT_EQ(processes().sentSignals().size(), signals) << "the overridden process is no longer signalled";
}

TEST_F(ProcessWatcherTest, OverrideMatchingNeedsBundleURLAndName)
{
    controller().addOverriddenProhibitedProcesses({ Value(Value::Dictionary { { "name", Value("Zoom") },
        { "PID", Value(int64_t { 10 }) }, { "URL", Value("/opt/zoom/zoom") }, { "bundleID", Value("us.zoom.xos") } }) });
    struct Case {
        const char* name;
        Value::Dictionary record;
        bool overridden;
    } const kCases[] = {
        { "same in other case", { { "name", Value("zoom") }, { "URL", Value("/OPT/zoom/zoom") }, { "bundleID", Value("US.zoom.xos") } }, true },
        { "other name", { { "name", Value("Zoom Helper") }, { "URL", Value("/opt/zoom/zoom") }, { "bundleID", Value("us.zoom.xos") } }, false },
        { "name only", { { "name", Value("Zoom") } }, true },
        { "other URL", { { "name", Value("Zoom") }, { "URL", Value("/tmp/zoom") } }, false },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controller().isOverriddenProhibitedProcess(Value(c.record)), c.overridden);
    }
}

// Real processes ----------------------------------------------------------------------------------------------

// Starts `executable` as a process that this test did not start as far as
// the process table tells (its parent ends at once, so it is handed to the
// first process or a subreaper), optionally as another user. Answers its pid.
int32_t startDetached(const std::string& executable, std::optional<uid_t> user)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    pid_t middle = fork();
    if (middle == 0) {
        setsid();
        pid_t child = fork();
        if (child == 0) {
            if (user && (setgid(*user) != 0 || setuid(*user) != 0))
                _exit(1);
            const char* argv[] = { executable.c_str(), "30", nullptr };
            execv(executable.c_str(), const_cast<char* const*>(argv));
            _exit(1);
        }
        (void)!write(pipeFds[1], &child, sizeof child);
        _exit(0);
    }
    close(pipeFds[1]);
    pid_t child = -1;
    (void)!read(pipeFds[0], &child, sizeof child);
    close(pipeFds[0]);
    waitpid(middle, nullptr, 0);
    return child;
}

// Waits for the process to end (its pidfd becomes readable); false when it
// did not end within `timeout`.
bool waitForExit(int32_t pid, std::chrono::milliseconds timeout)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd entry { fd, POLLIN, 0 };
    const int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
    close(fd);
    return ready == 1;
}

TEST(ProcessWatcherRealTest, KillsAProhibitedChildWithinHalfASecondAndSparesAnotherUsers)
{
    ThreadedRuntime runtime;
    Runtime* previous = Runtime::install(&runtime);
    testing::TemporaryFolder folder("process-watcher");
    const std::string name = "lvprohibited" + std::to_string(getpid());
    const std::string executable = (std::filesystem::path(folder.path()) / name).string();
    std::filesystem::copy_file("/bin/sleep", executable);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);

    // The controller's own world stays headless; the watcher and the kills
    // meet the real process table on real threads.
    VirtualRuntime virtualRuntime;
    HeadlessMachine machine(virtualRuntime);
    HeadlessMonitoring monitoring;
    monitoring.setProhibitedBSDProcesses({ "lvprohibit*" });
    QVTControllerNeighbours neighbours;
    neighbours.makeBrowserController = [](QVTController&) { return std::make_unique<HeadlessBrowserController>(); };
    neighbours.makePreferencesController
        = [](QVTController&) { return std::make_unique<HeadlessPreferencesController>(); };
    neighbours.monitoring = &monitoring;
    QVTController controller(machine.platform(), neighbours);
    QVTProcessWatcher watcher(controller, runtime, System::shared().processes(), System::shared().processStops());

    const int32_t candidates = startDetached(executable, std::nullopt);
    ASSERT_GT(candidates, 0);
    std::optional<int32_t> nobodys;
    if (geteuid() == 0) {
        nobodys = startDetached(executable, 65534);
        ASSERT_GT(*nobodys, 0);
    }
    const auto started = std::chrono::steady_clock::now();
    watcher.start();
    const bool ended = waitForExit(candidates, 10s);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(ended);
    EXPECT_LT(elapsed, 500ms) << "one watcher interval, and time to read the table";
    watcher.stop();
    if (nobodys) {
        // One more whole run: the other user's process is matched and spared.
        watcher.processWatcher();
        EXPECT_EQ(kill(*nobodys, 0), 0) << "another user's process is never signalled";
        kill(*nobodys, SIGKILL);
    }
    Runtime::install(previous);
}


TEST_F(ProcessWatcherTest, ApplicationThatEndedOrKeepsFailingIsReportedAtMostOnce)
{
    const int32_t stubborn = processes().addProcess({ .pid = 9001, .executablePath = "/opt/chat/chat" });
    processes().failSignals(stubborn, EIO);
    const RunningApplication chat { .processIdentifier = stubborn, .bundleIdentifier = "com.example.chat",
        .localizedName = "Chat", .executablePath = "/opt/chat/chat" };
    EXPECT_EQ(controller().killApplication(chat), -1);
    EXPECT_EQ(controller().killApplication(chat), -1);
    runtime_.runUntilIdle();
    EXPECT_TRUE(locked());
    EXPECT_EQ(controller().runningProhibitedProcessesCopy().size(), 1u) << "retries add nothing";

    // An application that had already ended: never a lock, whatever the
    // last error of the system was.
    const RunningApplication gone { .processIdentifier = 9002, .bundleIdentifier = "com.example.gone",
        .localizedName = "Gone", .executablePath = "/opt/gone/gone" };
    EXPECT_EQ(controller().killApplication(gone), -99);
    EXPECT_EQ(controller().runningProhibitedProcessesCopy().size(), 1u);
}

TEST_F(ProcessWatcherTest, AFontDialogTheProgramMayNotAnswerEndsItWithANoticeKeptOutsideTheSettings)
{
    machine_.input().setAccessibilityTrusted(false);
    processes().addProcess({ .executablePath = "/System/Library/FontRegistryUIAgent" });
    controller().startProcessWatcher();
    runtime_.advanceBy(QVTProcessWatcher::kInterval);
    EXPECT_EQ(processes().exitStatus(), 0);
    EXPECT_TRUE(store().persistedSecureBoolForKey("fontDownloadAttempted"));
    // A client value of the next start, no exported setting (of files, the browser exam key, the checksum).
    EXPECT_FALSE(store().persistedSecureObjectForKey(prefixKey("fontDownloadAttempted")));
}

// The font-download agent exists only where the system has it: on a system
// without one (Linux), a process the candidate named so is just that, and the
// watcher neither types Return into the page nor lets foreground enforcement
// go for it.
TEST_F(ProcessWatcherTest, AProcessNamedLikeTheFontAgentIsTheAgentOnlyWhereTheSystemHasOne)
{
    struct Case {
        const char* name;
        bool systemAgents;
        bool handled;
    } const kCases[] = {
        { "a system with the agent", true, true },
        { "a system without it", false, false },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessSystemFacts::Facts facts = system_->facts().currentFacts();
        facts.systemAgents = c.systemAgents;
        system_->facts().setFacts(facts);
        machine_.input().setAccessibilityTrusted(true);
        const size_t keysBefore = machine_.input().postedKeyEvents().size();
        const int32_t agent = processes().addProcess({ .executablePath = "/home/candidate/bin/FontRegistryUIAgent" });
        controller().startProcessWatcher();
        runtime_.advanceBy(QVTProcessWatcher::kInterval);
        runtime_.runUntilIdle();
        EXPECT_EQ(controller().processWatcher().fontRegistryUIAgentRunning(), c.handled);
        EXPECT_EQ(machine_.input().postedKeyEvents().size() > keysBefore, c.handled) << "Return typed into the page";
        EXPECT_FALSE(processes().exitStatus()) << "the program goes on";
        EXPECT_FALSE(locked());
        controller().processWatcher().stop();
        processes().removeProcess(agent);
        controller().processWatcher().start();
        runtime_.advanceBy(QVTProcessWatcher::kInterval);
        runtime_.runUntilIdle();
        controller().processWatcher().stop();
        ASSERT_FALSE(controller().processWatcher().fontRegistryUIAgentRunning());
    }
}

TEST_F(ProcessWatcherTest, NamesFromOutsideAreNeverReadAsFormats)
{
    const std::string name = "%s%n%x%@%p";
    const int32_t pid = processes().addProcess({ .executablePath = "/tmp/" + name });
    processes().failSignals(pid, EIO);
    monitoring_.setProhibitedBSDProcesses({ "%s*" });
    controller().startProcessWatcher();
    runtime_.advanceBy(1s);
    ASSERT_TRUE(locked());
    const std::string log = controller().qvtLockedViewController().resignActiveLogString().string();
    EXPECT_NE(log.find("Prohibited processes detected: (" + name + " (PID " + std::to_string(pid) + "))"),
        std::string::npos);
}
}
}
