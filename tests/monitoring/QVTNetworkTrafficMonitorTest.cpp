#include "monitoring/QVTNetworkTrafficMonitor.h"
#include "MonitoringTestSupport.h"
#include "monitoring/ProcessManager.h"
#include "platform/core/Error.h"
#include "platform/core/Files.h"
#include "platform/runtime/ThreadedRuntime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <thread>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr uint32_t kOtherUser = 1002;

class QVTNetworkTrafficMonitorTest : public testing_support::MonitoringTest {
protected:
    void TearDown() override
    {
        monitor.reset();
        runtime().runUntilIdle();
        MonitoringTest::TearDown();
    }

    // A process of the candidate (or of `owner`) started by `parent`.
    int32_t addProcess(const std::string& path, std::optional<uint32_t> owner = std::nullopt, int32_t parent = 1)
    {
        return machine().processes().addProcess(
            { .executablePath = path, .effectiveUserID = owner, .parentPid = parent });
    }
    // The process moves `received` and `sent` more bytes.
    void traffic(int32_t pid, uint64_t received, uint64_t sent)
    {
        machine().processTraffic().addTraffic(pid, machine().processes().executablePath(pid), received, sent);
    }
    void setProhibited(const Names& executables)
    {
        Value::Array rules;
        for (const auto& executable : executables)
            rules.push_back(
                Value::Dictionary { { "active", true }, { "identifier", "" }, { "executable", executable } });
        setSetting("prohibitedProcesses", Value(rules));
        processManager.updateMonitoredProcesses();
    }

    // Starts monitoring and lets the baseline and the immediate first tick run.
    void start()
    {
        monitor->startMonitoring();
        runtime().advanceBy(1ms);
    }
    // One sampling period of the defaults.
    void tick() { runtime().advanceBy(20s); }

    bool killed(int32_t pid) { return !machine().processes().isRunning(pid); }
    std::optional<QVTTrafficRecord> record(const std::vector<QVTTrafficRecord>& bucket, const std::string& name)
    {
        for (const auto& entry : bucket) {
            if (entry.processName == name)
                return entry;
        }
        return std::nullopt;
    }
    std::optional<QVTTrafficRecord> suspect(const std::string& name)
    {
        return record(monitor->dataTransferringProcesses(), name);
    }
    std::optional<QVTTrafficRecord> exempt(const std::string& name)
    {
        return record(monitor->whitelistedDataTransferringProcesses(), name);
    }

    ProcessManager processManager;
    std::unique_ptr<QVTNetworkTrafficMonitor> monitor = std::make_unique<QVTNetworkTrafficMonitor>(processManager);
};

TEST_F(QVTNetworkTrafficMonitorTest, ThresholdIsInclusive)
{
    int32_t below = addProcess("/home/kim/bin/uploader");
    int32_t above = addProcess("/opt/sync/bin/syncer");
    start();
    traffic(below, 30000, 10000);
    traffic(above, 30001, 10000);
    tick();
    EXPECT_FALSE(killed(below));
    EXPECT_TRUE(killed(above));
    EXPECT_EQ(
        suspect("uploader"), (QVTTrafficRecord { "uploader", "/home/kim/bin/uploader", 10000, 30000, 10000, 30000 }));
    EXPECT_EQ(suspect("syncer"), (QVTTrafficRecord { "syncer", "/opt/sync/bin/syncer", 10000, 30001, 10000, 30001 }));
    EXPECT_EQ(monitor->killedProcessNames(), Names { "syncer" });
    EXPECT_EQ(monitor->killCountsByProcessName(), (std::map<std::string, int64_t> { { "syncer", 1 } }));
    EXPECT_EQ(countLogged("Unexpected process 'syncer' (PID " + std::to_string(above)
                  + ", nettop name '/opt/sync/bin/syncer') transferred 40001 bytes in one window (threshold 40000), "
                    "terminating it"),
        1u);
    EXPECT_EQ(
        countLogged("Terminated 'syncer' (PID " + std::to_string(above) + "); it has now been terminated 1 time(s)"),
        1u);
}

TEST_F(QVTNetworkTrafficMonitorTest, ProhibitedProcessIsKilledOnlyInAPeriodInWhichItTransfers)
{
    setProhibited({ "obs", "OBS Studio" });
    int32_t silent = addProcess("/usr/bin/obs");
    int32_t talking = addProcess("/opt/obs/obs");
    start();
    traffic(silent, 0, 0);
    traffic(talking, 0, 1);
    tick();
    EXPECT_FALSE(killed(silent));
    EXPECT_TRUE(killed(talking));
    EXPECT_EQ(countLogged("Prohibited process 'obs' (PID " + std::to_string(talking)
                  + ", nettop name '/opt/obs/obs') transferred 1 bytes in one window, terminating it"),
        1u);
    // The comparison is exact, unlike the process watcher's patterns.
    int32_t upper = addProcess("/usr/local/bin/OBS");
    traffic(upper, 5, 5);
    tick();
    EXPECT_FALSE(killed(upper));
}

TEST_F(QVTNetworkTrafficMonitorTest, WhoIsSparedOnLinux)
{
    const int32_t self = machine().processes().currentProcessID();
    int32_t helper = addProcess("/usr/lib/qt6/libexec/QtWebEngineProcess", std::nullopt, self);
    int32_t checker = addProcess("/home/kim/.local/share/lorvane/ZWReady/A/ZWReadyCheck", std::nullopt, self);
    int32_t checkerChild = addProcess("/home/kim/.local/share/lorvane/ZWReady/A/helper", std::nullopt, checker);
    int32_t platformBinary = addProcess("/opt/vendor/agent");
    machine().codeSigning().addPlatformBinary(platformBinary);
    ProcessCode preloaded;
    preloaded.executableFiles = { "/usr/bin/dbus-daemon", "/home/kim/.cache/libnotes.so" };
    preloaded.sameFilesAsThisProgram = true;
    const int32_t preloadedBus
        = machine().processes().addProcess({ .executablePath = "/usr/bin/dbus-daemon", .code = preloaded });
    enum Bucket { None, Suspect, Exempt };
    struct Case {
        const char* name;
        int32_t pid;
        Bucket bucket;
    } const kCases[] = {
        { "another user's process", addProcess("/opt/zoom/zoom", kOtherUser), None },
        { "this program's engine helper", helper, Exempt },
        { "the ready checker it started", checker, Exempt },
        { "a child of the ready checker", checkerChild, Exempt },
        { "a program copied into the ready checker's folder",
            addProcess("/home/kim/.local/share/lorvane/ZWReady/A/anydesk"), Suspect },
        { "a platform binary", platformBinary, Exempt },
        // No folder alone makes a service of the session.
        { "another helper in /usr/libexec", addProcess("/usr/libexec/gvfsd-http"), Suspect },
        { "a daemon in /usr/sbin", addProcess("/usr/sbin/cupsd"), Suspect },
        { "a memory checker running a program", addProcess("/usr/libexec/valgrind/memcheck-amd64-linux"), Suspect },
        { "systemd's user manager", addProcess("/usr/lib/systemd/systemd"), Exempt },
        { "the sound server", addProcess("/usr/bin/pipewire"), Exempt },
        { "the display server", addProcess("/usr/bin/Xwayland"), Exempt },
        { "a copy of the sound server in the home folder", addProcess("/home/kim/bin/pipewire"), Suspect },
        { "the message bus with a library of the candidate's loaded", preloadedBus, Suspect },
        { "a browser of the system", addProcess("/usr/bin/firefox-esr"), Suspect },
        { "a process whose path cannot be read", addProcess(""), None },
    };
    std::vector<std::string> names;
    for (const auto& c : kCases)
        names.push_back(files::fileNameOf(machine().processes().executablePath(c.pid)));
    start();
    for (const auto& c : kCases)
        traffic(c.pid, 100000, 100000);
    tick();
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(killed(c.pid), c.bucket == Suspect);
        if (c.bucket == Exempt)
            EXPECT_TRUE(exempt(names[i]));
        if (c.bucket == Suspect)
            EXPECT_TRUE(suspect(names[i]));
        if (c.bucket == None && !names[i].empty())
            EXPECT_FALSE(exempt(names[i]) || suspect(names[i]));
    }
    EXPECT_EQ(monitor->dataTransferringProcesses().size(), 7u);
    EXPECT_EQ(monitor->whitelistedDataTransferringProcesses().size(), 7u);
}

TEST_F(QVTNetworkTrafficMonitorTest, WindowsAreDifferencesOfTheCounters)
{
    int32_t early = addProcess("/usr/bin/pipewire");
    traffic(early, 500000, 500000); // before the baseline: never counted
    start();
    traffic(early, 10, 20);
    tick();
    EXPECT_EQ(exempt("pipewire"), (QVTTrafficRecord { "pipewire", "/usr/bin/pipewire", 20, 10, 20, 10 }));

    // Seen for the first time in a later sample: judged on its whole counters.
    int32_t late = addProcess("/usr/bin/wireplumber");
    traffic(late, 300, 400);
    // Counters that went down (the process's sockets closed and opened
    // anew): the whole current value counts.
    machine().processTraffic().removeProcess(early);
    traffic(early, 7, 0);
    tick();
    EXPECT_EQ(exempt("wireplumber"), (QVTTrafficRecord { "wireplumber", "/usr/bin/wireplumber", 400, 300, 400, 300 }));
    EXPECT_EQ(exempt("pipewire"), (QVTTrafficRecord { "pipewire", "/usr/bin/pipewire", 0, 7, 20, 17 }));

    // A quiet period changes nothing, not even the last sizes.
    tick();
    EXPECT_EQ(exempt("pipewire"), (QVTTrafficRecord { "pipewire", "/usr/bin/pipewire", 0, 7, 20, 17 }));
}

TEST_F(QVTNetworkTrafficMonitorTest, HugeCountersSaturateInsteadOfWrapping)
{
    int32_t pid = addProcess("/usr/bin/dbus-daemon");
    start();
    const uint64_t huge = uint64_t(1) << 63;
    traffic(pid, huge, huge);
    tick();
    traffic(pid, huge / 2, 1);
    tick();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    auto entry = exempt("dbus-daemon");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->totalDownloadSize, kMax);
    EXPECT_EQ(entry->totalUploadSize, kMax);
    EXPECT_EQ(entry->lastDownloadedSize, static_cast<int64_t>(huge / 2));
    EXPECT_EQ(entry->lastUploadedSize, 1);
}

TEST_F(QVTNetworkTrafficMonitorTest, KillsPastTheLimitGoOnSilently)
{
    setProhibited({ "obs" });
    start();
    for (int round = 1; round <= 7; ++round) {
        int32_t pid = addProcess("/usr/bin/obs"); // started again after every kill
        traffic(pid, 1, 0);
        tick();
        EXPECT_TRUE(killed(pid));
    }
    EXPECT_EQ(monitor->killCountsByProcessName().at("obs"), 7);
    EXPECT_EQ(monitor->killedProcessNames(), Names { "obs" });
    EXPECT_EQ(countLogged("Terminated 'obs'"), 5u);
    EXPECT_EQ(countLogged("it has now been terminated 5 time(s)"), 1u);
    EXPECT_EQ(
        countLogged("'obs' has now been terminated 5 time(s), the allowed restart limit. QVT keeps terminating it "
                    "whenever it transmits; further kills are not logged."),
        1u);
    EXPECT_EQ(countLogged("Prohibited process 'obs'"), 7u);
}

TEST_F(QVTNetworkTrafficMonitorTest, RefusedKillIsLoggedAndNotCounted)
{
    int32_t pid = addProcess("/opt/sync/bin/syncer");
    machine().processes().failSignals(pid, EPERM);
    start();
    traffic(pid, 50000, 0);
    tick();
    EXPECT_FALSE(killed(pid));
    EXPECT_TRUE(suspect("syncer"));
    EXPECT_TRUE(monitor->killedProcessNames().empty());
    EXPECT_EQ(countLogged("Could not terminate 'syncer' (PID " + std::to_string(pid) + "): "), 1u);
}

TEST_F(QVTNetworkTrafficMonitorTest, SettingsAreReadAtStart)
{
    struct Case {
        const char* name;
        Value::Dictionary settings;
        double registeredInterval;
        Duration period;
        uint64_t bytesKilled; // the smallest window that is killed
    } const kCases[] = {
        { "defaults", {}, 20, 20s, 40001 },
        { "zero period takes the default", { { "traceDataCheckSeconds", 0 } }, 20,
            20s, 40001 },
        { "own period and threshold",
            { { "traceDataCheckSeconds", 5 }, { "minimumBytesDataTransmissionToCheckSuspiciousProcess", 100 } },
            5, 5s, 101 },
        { "negative threshold takes the default", { { "minimumBytesDataTransmissionToCheckSuspiciousProcess", -1 } },
            20, 20s, 40001 },
        // 68 years: no exam samples even once.
        { "a period longer than a day is a day", { { "traceDataCheckSeconds", 2147483647 } }, 86400, 24h, 40001 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        store().storeQVTDictionary(c.settings);
        monitor->stopMonitoring();
        runtime().runUntilIdle();
        size_t samples = machine().processTraffic().sampleCount();
        const std::string sampling = "Process data transmission monitoring started: sampling every "
            + std::to_string(static_cast<long long>(c.registeredInterval)) + " s, ";
        const size_t startsLogged = countLogged(sampling);
        start();
        EXPECT_EQ(QVTSessionState::watcherKindForTesting("HighDataSendingWatchDog"),
            (QVTSessionState::WatcherKindForTesting { true, c.registeredInterval }));
        EXPECT_EQ(machine().processTraffic().sampleCount(), samples + 2); // the baseline and the first tick
        int32_t quiet = addProcess("/home/kim/bin/quiet");
        int32_t loud = addProcess("/home/kim/bin/loud");
        traffic(quiet, c.bytesKilled - 1, 0);
        traffic(loud, c.bytesKilled, 0);
        runtime().advanceBy(c.period);
        EXPECT_EQ(machine().processTraffic().sampleCount(), samples + 3);
        EXPECT_FALSE(killed(quiet));
        EXPECT_TRUE(killed(loud));
        machine().processes().removeProcess(quiet);
        // The log tells the period the monitor keeps.
        EXPECT_EQ(countLogged(sampling), startsLogged + 1);
    }
    EXPECT_EQ(countLogged("traceDataCheckSeconds 2147483647 is longer than the longest sampling period, "
                          "86400 s, which is taken instead"),
        1u);
}

TEST_F(QVTNetworkTrafficMonitorTest, SwitchedOffInSettings)
{
    setSetting("disableProcessDataTransmissionMonitor", true);
    start();
    runtime().advanceBy(1min);
    EXPECT_EQ(machine().processTraffic().sampleCount(), 0u);
    EXPECT_EQ(countLogged("Process data transmission monitoring is switched off in settings"), 1u);
    EXPECT_EQ(QVTSessionState::watcherKindForTesting("HighDataSendingWatchDog"), std::nullopt);
}

TEST_F(QVTNetworkTrafficMonitorTest, EachTickIsReportedToTheSessionState)
{
    start();
    tick();
    runtime().advanceBy(5s);
    auto status = watcherStatus("HighDataSendingWatchDog");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, "Ok");
    EXPECT_NEAR(status->secondsSinceLastTick, 5.001, 1e-9); // the tick at 20 s
    EXPECT_EQ(status->secondsInCurrentTick, 0);
    // Stopped, the watcher stalls once more than three periods passed.
    monitor->stopMonitoring();
    runtime().advanceBy(55s - 1ms);
    EXPECT_EQ(watcherStatus("HighDataSendingWatchDog")->status, "Ok");
    runtime().advanceBy(1ms);
    EXPECT_EQ(watcherStatus("HighDataSendingWatchDog")->status, "Stalled");
    EXPECT_EQ(countLogged("Process data transmission monitoring started: sampling every 20 s, threshold 40000 bytes "
                          "per window, 5 kills allowed per process"),
        1u);
}

TEST_F(QVTNetworkTrafficMonitorTest, StopKeepsTheRecordsAndARestartTakesANewBaseline)
{
    int32_t pid = addProcess("/usr/libexec/dconf-service");
    start();
    traffic(pid, 10, 10);
    tick();
    monitor->stopMonitoring();
    runtime().runUntilIdle();
    size_t samples = machine().processTraffic().sampleCount();
    traffic(pid, 5000, 5000); // while stopped
    runtime().advanceBy(2min);
    EXPECT_EQ(machine().processTraffic().sampleCount(), samples);
    EXPECT_EQ(countLogged("Process data transmission monitoring stopped"), 1u);
    EXPECT_EQ(exempt("dconf-service")->totalUploadSize, 10);

    start();
    traffic(pid, 1, 1);
    tick();
    EXPECT_EQ(exempt("dconf-service")->totalUploadSize, 11);
}

TEST_F(QVTNetworkTrafficMonitorTest, FailedSampleSkipsThePeriodOnly)
{
    int32_t pid = addProcess("/usr/libexec/dconf-service");
    start();
    traffic(pid, 10, 10);
    machine().processTraffic().failSamples(Error::make("test", 1, "sock_diag refused"));
    tick();
    EXPECT_EQ(countLogged("Could not sample process traffic: sock_diag refused"), 1u);
    EXPECT_FALSE(exempt("dconf-service"));
    machine().processTraffic().failSamples(std::nullopt);
    tick();
    EXPECT_EQ(exempt("dconf-service")->totalUploadSize, 10);
}

TEST_F(QVTNetworkTrafficMonitorTest, RecordsStopGrowingAtTheLimit)
{
    start();
    const size_t count = QVTNetworkTrafficMonitor::kMaxRecordedNames + 3;
    for (size_t i = 0; i < count; ++i)
        traffic(addProcess("/home/kim/bin/p" + std::to_string(i)), 1, 1);
    tick();
    EXPECT_EQ(monitor->dataTransferringProcesses().size(), QVTNetworkTrafficMonitor::kMaxRecordedNames);
    EXPECT_EQ(countLogged("Process traffic records are full (4096 names); new names are no longer recorded"), 1u);
}

// The exam page service reads the snapshots from the WebSocket server's
// queue: they must not wait for a sample in progress.
class BlockingTraffic final : public ProcessTraffic {
public:
    std::string coverage() override { return "blocking"; }
    std::optional<std::vector<ProcessTrafficCounters>> sample(Error*) override
    {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        left_.set_value();
        return std::vector<ProcessTrafficCounters> {};
    }
    // Returns once the sample let go of this object: it may go then.
    void waitUntilLeft() { left_.get_future().wait(); }
    void waitUntilEntered()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    std::promise<void> left_;
};

class BlockingTrafficSystem final : public System {
public:
    explicit BlockingTrafficSystem(HeadlessSystem& base)
        : base_(base)
    {
    }
    Processes& processes() override { return base_.processes(); }
    SystemFacts& facts() override { return base_.facts(); }
    PowerSources& powerSources() override { return base_.powerSources(); }
    NetworkInterfaces& networkInterfaces() override { return base_.networkInterfaces(); }
    Cameras& cameras() override { return base_.cameras(); }
    Bluetooth& bluetooth() override { return base_.bluetooth(); }
    ProcessTraffic& processTraffic() override { return traffic; }
    CodeSigning& codeSigning() override { return base_.codeSigning(); }
    MediaAccess& mediaAccess() override { return base_.mediaAccess(); }
    AssessmentMode& assessmentMode() override { return base_.assessmentMode(); }
    TerminationSignals& terminationSignals() override { return base_.terminationSignals(); }
    ProcessStops& processStops() override { return base_.processStops(); }

    BlockingTraffic traffic;

private:
    HeadlessSystem& base_;
};

TEST_F(QVTNetworkTrafficMonitorTest, SnapshotsDoNotWaitForASample)
{
    BlockingTrafficSystem system(machine());
    System* previousSystem = System::install(&system);
    ThreadedRuntime threaded;
    Runtime* previousRuntime = Runtime::install(&threaded);
    {
        QVTNetworkTrafficMonitor threadedMonitor(processManager);
        threadedMonitor.startMonitoring();
        system.traffic.waitUntilEntered();
        auto reader = std::async(std::launch::async, [&] {
            return threadedMonitor.dataTransferringProcesses().size() + threadedMonitor.killedProcessNames().size()
                + threadedMonitor.killCountsByProcessName().size()
                + threadedMonitor.whitelistedDataTransferringProcesses().size();
        });
        EXPECT_EQ(reader.wait_for(10s), std::future_status::ready);
        system.traffic.release();
        EXPECT_EQ(reader.get(), 0u);
        threadedMonitor.stopMonitoring();
        // The monitor's queue goes on after the monitor: the traffic it samples
        // outlives the sample.
        system.traffic.waitUntilLeft();
    }
    Runtime::install(previousRuntime);
    System::install(previousSystem);
}

}
}
