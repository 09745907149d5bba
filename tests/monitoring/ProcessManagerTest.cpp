#include "monitoring/ProcessManager.h"
#include "MonitoringTestSupport.h"
#include "monitoring/NSRunningApplicationQVT.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing_support::MonitoringTest;

Value entry(std::optional<Value> active, std::optional<Value> identifier, std::optional<Value> executable)
{
    Value::Dictionary dictionary { { "description", "" }, { "strongKill", false } };
    if (active)
        dictionary["active"] = *active;
    if (identifier)
        dictionary["identifier"] = *identifier;
    if (executable)
        dictionary["executable"] = *executable;
    return dictionary;
}

class ProcessManagerTest : public MonitoringTest {
protected:
    void setRules(Value::Array rules) { setSetting("prohibitedProcesses", Value(std::move(rules))); }

    ProcessManager manager;
};

TEST_F(ProcessManagerTest, ListsHoldTheActiveRulesInSettingsOrder)
{
    struct Case {
        const char* name;
        Value::Array rules;
        std::vector<std::string> applications;
        std::vector<std::string> executables;
    } const kCases[] = {
        { "application rule", { entry(true, "us.zoom.xos", "zoom.us") }, { "us.zoom.xos" }, {} },
        { "process rule", { entry(true, "", "Chromium Helper") }, {}, { "Chromium Helper" } },
        { "inactive rule adds nothing", { entry(false, "us.zoom.xos", ""), entry(false, "", "obs") }, {}, {} },
        { "missing active counts as NO", { entry(std::nullopt, "", "obs") }, {}, {} },
        { "active as a number", { entry(Value(1), "", "obs") }, {}, { "obs" } },
        { "identifier that is no text", { entry(true, Value(7), "obs") }, {}, { "obs" } },
        { "no executable names nothing", { entry(true, "", std::nullopt) }, {}, {} },
        { "empty executable is kept", { entry(true, "", "") }, {}, { "" } },
        { "order and duplicates kept",
            { entry(true, "", "b"), entry(true, "com.a", ""), entry(true, "", "a"), entry(true, "", "b"),
                entry(true, "com.a", "x") },
            { "com.a", "com.a" }, { "b", "a", "b" } },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        setRules(c.rules);
        manager.updateMonitoredProcesses();
        EXPECT_EQ(manager.prohibitedRunningApplications(), c.applications);
        EXPECT_EQ(manager.prohibitedBSDProcesses(), c.executables);
        EXPECT_EQ(manager.prohibitedProcesses(), c.rules);
    }
}

TEST_F(ProcessManagerTest, ValueThatIsNoListEmptiesEverything)
{
    setRules({ entry(true, "us.zoom.xos", ""), entry(true, "", "obs") });
    manager.updateMonitoredProcesses();
    ASSERT_FALSE(manager.prohibitedBSDProcesses().empty());

    setSetting("prohibitedProcesses", Value("not a list"));
    manager.updateMonitoredProcesses();
    EXPECT_TRUE(manager.prohibitedProcesses().empty());
    EXPECT_TRUE(manager.prohibitedRunningApplications().empty());
    EXPECT_TRUE(manager.prohibitedBSDProcesses().empty());
}

TEST_F(ProcessManagerTest, LookUpsFindTheFirstMatchingEntryActiveOrNot)
{
    setRules({
        entry(false, "com.techsmith.camtasia*", ""),
        entry(true, "com.techsmith.camtasia2022", ""),
        entry(true, "", "obs?"),
        entry(true, Value(12), Value(false)),
        entry(true, "", "Chromium Helper"),
        Value("an entry that is no dictionary"),
    });
    manager.updateMonitoredProcesses();
    auto identifierOf
        = [](const std::optional<Value::Dictionary>& found) { return found ? found->at("identifier") : Value("none"); };
    auto executableOf
        = [](const std::optional<Value::Dictionary>& found) { return found ? found->at("executable") : Value("none"); };

    struct Case {
        const char* name;
        std::string identifier;
        Value expected;
    } const kIdentifiers[] = {
        { "the inactive wildcard entry comes first", "com.techsmith.camtasia2022", "com.techsmith.camtasia*" },
        { "the pattern's own text", "com.techsmith.camtasia", "com.techsmith.camtasia*" },
        { "upper case matches neither", "COM.TECHSMITH.CAMTASIA2022", "none" },
        { "the whole text must match", "org.com.techsmith.camtasia", "none" },
    };
    for (const auto& c : kIdentifiers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identifierOf(manager.prohibitedProcessWithIdentifier(c.identifier)), c.expected);
    }
    const Case kExecutables[] = {
        { "question mark is one character", "obs6", "obs?" },
        { "question mark is not optional", "obs", "none" },
        { "exact name", "Chromium Helper", "Chromium Helper" },
        { "case matters", "chromium helper", "none" },
        { "an empty entry pattern matches only empty names", "", "" },
    };
    for (const auto& c : kExecutables) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(executableOf(manager.prohibitedProcessWithExecutable(c.identifier)), c.expected);
    }
}

TEST_F(ProcessManagerTest, OverriddenNamesGoIgnoringCaseAndDiacriticsUntilTheNextUpdate)
{
    setRules({ entry(true, "", "Chromium Helper"), entry(true, "", "T\xc3\xa9l\xc3\xa9"), entry(true, "", "obs"),
        entry(true, "", "chromium helper"), entry(true, "", "zoom") });
    manager.updateMonitoredProcesses();

    manager.removeOverriddenProhibitedBSDProcesses({
        Value::Dictionary { { "PID", 12 }, { "name", "CHROMIUM HELPER" } },
        Value::Dictionary { { "PID", 13 }, { "name", "Tele" } },
        Value::Dictionary { { "PID", 14 } },
        Value::Dictionary { { "name", 5 } },
        Value("no dictionary"),
    });
    EXPECT_EQ(manager.prohibitedBSDProcesses(), (std::vector<std::string> { "obs", "zoom" }));

    manager.removeOverriddenProhibitedBSDProcesses({});
    EXPECT_EQ(manager.prohibitedBSDProcesses(), (std::vector<std::string> { "obs", "zoom" }));

    manager.updateMonitoredProcesses();
    EXPECT_EQ(manager.prohibitedBSDProcesses().size(), 5u);
}

TEST_F(ProcessManagerTest, ReadersNeverSeeAListInTheMiddleOfARebuild)
{
    Value::Array small { entry(true, "", "a") };
    Value::Array large;
    for (int i = 0; i < 200; ++i)
        large.push_back(entry(true, "", "b"));
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                auto names = manager.prohibitedBSDProcesses();
                bool whole = names.empty() || names == std::vector<std::string> { "a" }
                    || names == std::vector<std::string>(200, "b");
                torn += whole ? 0 : 1;
            }
        });
    }
    for (int i = 0; i < 60; ++i) {
        setRules(i % 2 ? small : large);
        manager.updateMonitoredProcesses();
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(ProcessManagerTest, DispatchTimerFiresAtOnceThenEveryInterval)
{
    auto queue = runtime().createSerialQueue("watch");
    std::vector<int64_t> firings;
    auto timer = ProcessManager::createDispatchTimerWithInterval(
        250'000'000, 25'000'000, *queue, [&] { firings.push_back(runtime().monotonicNow() / 1ms); });
    ASSERT_NE(timer, nullptr);
    runtime().advanceBy(1ms);
    EXPECT_EQ(firings, std::vector<int64_t> { 0 });
    runtime().advanceBy(999ms);
    EXPECT_EQ(firings, (std::vector<int64_t> { 0, 250, 500, 750, 1000 }));
    timer->cancel();
    runtime().advanceBy(1s);
    EXPECT_EQ(firings.size(), 5u);
}

TEST_F(ProcessManagerTest, ExecutablePathOfAProcess)
{
    int32_t pid = machine().processes().addProcess({ .executablePath = "/usr/bin/obs" });
    EXPECT_EQ(ProcessManager::getExecutablePathForPID(pid), "/usr/bin/obs");
    machine().processes().removeProcess(pid);
    EXPECT_EQ(ProcessManager::getExecutablePathForPID(pid), "");
}

TEST_F(ProcessManagerTest, KillsOnlyTheCandidatesOwnProcessStillRunningItsProgram)
{
    auto& processes = machine().processes();
    int32_t own = processes.addProcess({ .executablePath = "/usr/bin/obs" });
    int32_t foreign = processes.addProcess({ .executablePath = "/usr/bin/obs", .effectiveUserID = 0u });
    int32_t reused = processes.addProcess({ .executablePath = "/usr/bin/bash" });
    int32_t failing = processes.addProcess({ .executablePath = "/usr/bin/obs" });
    processes.failSignals(failing, EIO);
    // The program's engine helper and what that helper started in turn.
    int32_t child = processes.addProcess({ .executablePath = "/usr/lib/lorvane/helper",
        .parentPid = processes.currentProcessID() });
    int32_t grandchild = processes.addProcess({ .executablePath = "/usr/bin/obs", .parentPid = child });
    // The desktop session's services, and one that only borrows a name.
    int32_t shell = processes.addProcess({ .executablePath = "/usr/bin/gnome-shell" });
    int32_t portal = processes.addProcess({ .executablePath = "/usr/libexec/xdg-desktop-portal-gtk" });
    int32_t impostor = processes.addProcess({ .executablePath = "/home/candidate/gnome-shell" });

    struct Case {
        const char* name;
        int32_t pid;
        std::string expectedPath;
        int errorNumber;
        bool signalled;
    } const kCases[] = {
        { "pid 0 would reach the process group", 0, "", EINVAL, false },
        { "pid -1 would reach every process", -1, "", EINVAL, false },
        { "this program", processes.currentProcessID(), "", EPERM, false },
        { "a process this program started", child, "", EPERM, false },
        { "a process started by one this program started", grandchild, "/usr/bin/obs", EPERM, false },
        { "another user's process", foreign, "/usr/bin/obs", EPERM, false },
        { "an ended process", 99999, "", ESRCH, false },
        { "a pid now running another program", reused, "/usr/bin/obs", ESRCH, false },
        { "a service of the desktop session", shell, "", EPERM, false },
        { "a helper in the system's helper folder", portal, "", EPERM, false },
        { "a session service's name outside /usr/", impostor, "", 0, true },
        { "the signal fails", failing, "/usr/bin/obs", EIO, true },
        { "the candidate's process", own, "/usr/bin/obs", 0, true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        size_t before = processes.sentSignals().size();
        SignalResult result = ProcessManager::killProcessOfCurrentUser(c.pid, c.expectedPath);
        EXPECT_EQ(result.errorNumber, c.errorNumber);
        ASSERT_EQ(processes.sentSignals().size(), before + (c.signalled ? 1 : 0));
        if (c.signalled)
            EXPECT_EQ(processes.sentSignals().back().signal, ProcessSignal::Kill);
    }
    EXPECT_FALSE(processes.isRunning(own));
    EXPECT_TRUE(processes.isRunning(foreign));
    EXPECT_TRUE(processes.isRunning(reused));
    EXPECT_TRUE(processes.isRunning(child));
    EXPECT_TRUE(processes.isRunning(grandchild));

    // The one caller that ends what this program started (the ready check's
    // leftover checkers) says so; this program itself stays out of reach.
    EXPECT_EQ(ProcessManager::killProcessOfCurrentUser(grandchild, "/usr/bin/obs", processkill::Descendants::MayEnd)
                  .errorNumber,
        0);
    EXPECT_FALSE(processes.isRunning(grandchild));
    EXPECT_EQ(ProcessManager::killProcessOfCurrentUser(processes.currentProcessID(), "", processkill::Descendants::MayEnd)
                  .errorNumber,
        EPERM);
}

TEST_F(ProcessManagerTest, RunningApplicationKill)
{
    auto& processes = machine().processes();
    struct Case {
        const char* name;
        std::optional<HeadlessProcesses::SimulatedProcess> process; // nullopt: not running
        RunningApplication application;
        int64_t result;
        std::vector<std::string> recorded;
    } const kCases[] = {
        { "localized name", HeadlessProcesses::SimulatedProcess { .executablePath = "/opt/zoom/zoom" },
            { .bundleIdentifier = "us.zoom.xos", .localizedName = "Zoom", .executablePath = "/opt/zoom/zoom" }, 0,
            { "Zoom" } },
        { "bundle identifier without name", HeadlessProcesses::SimulatedProcess { .executablePath = "/opt/zoom/zoom" },
            { .bundleIdentifier = "us.zoom.xos", .executablePath = "/opt/zoom/zoom" }, 0, { "us.zoom.xos" } },
        { "executable file name without either",
            HeadlessProcesses::SimulatedProcess { .executablePath = "/usr/bin/x11vnc" },
            { .executablePath = "/usr/bin/x11vnc" }, 0, { "x11vnc" } },
        { "already quit", std::nullopt, { .localizedName = "Zoom", .executablePath = "/opt/zoom/zoom" }, -99, {} },
        { "no process at all", std::nullopt, { .processIdentifier = -1, .localizedName = "Ghost" }, -99, {} },
        { "its pid now runs another program", HeadlessProcesses::SimulatedProcess { .executablePath = "/usr/bin/bash" },
            { .localizedName = "Zoom", .executablePath = "/opt/zoom/zoom" }, -99, {} },
        { "another user's application",
            HeadlessProcesses::SimulatedProcess { .executablePath = "/opt/zoom/zoom", .effectiveUserID = 0u },
            { .localizedName = "Zoom", .executablePath = "/opt/zoom/zoom" }, -1, {} },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RunningApplication application = c.application;
        if (c.process)
            application.processIdentifier = processes.addProcess(*c.process);
        else if (application.processIdentifier == 0)
            application.processIdentifier = 77777;
        std::vector<std::string> recorded;
        int64_t result
            = NSRunningApplicationQVT::kill(application, [&](const std::string& name) { recorded.push_back(name); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(recorded, c.recorded);
        if (c.process && result == -99)
            EXPECT_TRUE(processes.isRunning(application.processIdentifier));
    }
}

TEST_F(ProcessManagerTest, RunningApplicationKillWhoseSignalFailsRecordsNothing)
{
    auto& processes = machine().processes();
    RunningApplication zoom { .localizedName = "Zoom", .executablePath = "/opt/zoom/zoom" };
    zoom.processIdentifier = processes.addProcess({ .executablePath = "/opt/zoom/zoom" });
    processes.failSignals(zoom.processIdentifier, EPERM);
    bool recorded = false;
    EXPECT_EQ(NSRunningApplicationQVT::kill(zoom, [&](const std::string&) { recorded = true; }), -1);
    EXPECT_FALSE(recorded);
    // Without a recorder the kill still happens.
    processes.failSignals(zoom.processIdentifier, 0);
    EXPECT_EQ(NSRunningApplicationQVT::kill(zoom), 0);
    EXPECT_FALSE(processes.isRunning(zoom.processIdentifier));
}

}
}
