#include "global/QVTSessionState.h"

#include "global/MyGlobals.h"
#include "platform/headless/HeadlessDisplays.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using Status = QVTSessionState::WatcherStatus;

// A file logger whose existence and newest file the test sets.
class FakeFileLogger final : public QVTSessionState::FileLogger {
public:
    bool loggerExists() const override { return exists; }
    std::optional<std::string> newestLogFilePath() const override
    {
        return exists ? path : std::nullopt;
    }

    bool exists = true;
    std::optional<std::string> path;
};

class QVTSessionStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVTSessionState::resetForTesting();
        QVTSessionState::setLogSink([this](uint64_t flag, const std::string& text) {
            std::lock_guard lock(logMutex);
            logged.emplace_back(flag, text);
        });
    }
    void TearDown() override
    {
        QVTSessionState::resetForTesting();
        QVTSessionState::setLogSink(nullptr);
    }

    static Status statusOf(const std::string& name)
    {
        for (auto& status : QVTSessionState::watcherHealthStatuses()) {
            if (status.name == name)
                return status;
        }
        ADD_FAILURE() << "no watcher " << name;
        return {};
    }
    size_t countLogged(uint64_t flag, const std::string& text)
    {
        std::lock_guard lock(logMutex);
        return static_cast<size_t>(std::count(logged.begin(), logged.end(), std::make_pair(flag, text)));
    }

    ScopedVirtualRuntime runtime;
    std::mutex logMutex;
    std::vector<std::pair<uint64_t, std::string>> logged;
};

TEST_F(QVTSessionStateTest, PeriodicWatcherStallsStrictlyAfterThreeIntervals)
{
    struct Case {
        const char* name;
        double interval;
        Duration quiet;
        const char* status;
    } const kCases[] = {
        { "exactly three intervals", 5, 15s, "Ok" },
        { "just past three intervals", 5, 15010ms, "Stalled" },
        { "a quarter second watcher", 0.25, 750ms, "Ok" },
        { "a quarter second watcher one tick late", 0.25, 751ms, "Stalled" },
        { "interval 0 never stalls", 0, 24h, "Ok" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QVTSessionState::resetForTesting();
        QVTSessionState::registerPeriodicWatcher("W", c.interval);
        runtime->advanceBy(c.quiet);
        Status status = statusOf("W");
        EXPECT_EQ(status.status, c.status);
        EXPECT_EQ(status.isHealthy, std::string(c.status) == "Ok");
        EXPECT_NEAR(status.secondsSinceLastTick, std::chrono::duration<double>(c.quiet).count(), 1e-9);
        EXPECT_EQ(QVTSessionState::overallHealthy(), status.isHealthy);
    }
}

TEST_F(QVTSessionStateTest, HeartbeatsKeepAWatcherAliveAndItStallsWhenTheyStop)
{
    QVTSessionState::registerPeriodicWatcher("CameraWatchDog", 5);
    for (int i = 0; i < 10; ++i) {
        runtime->advanceBy(5s);
        QVTSessionState::runWatcherTick("CameraWatchDog", [&] { runtime->freezeFor(200ms); });
    }
    Status status = statusOf("CameraWatchDog");
    EXPECT_EQ(status.status, "Ok");
    EXPECT_EQ(status.secondsSinceLastTick, 0);
    EXPECT_NEAR(status.lastTickDurationSeconds, 0.2, 1e-9);
    EXPECT_EQ(status.secondsInCurrentTick, 0);

    runtime->advanceBy(15s);
    EXPECT_EQ(statusOf("CameraWatchDog").status, "Ok");
    runtime->advanceBy(1ms);
    EXPECT_EQ(statusOf("CameraWatchDog").status, "Stalled");
    EXPECT_FALSE(QVTSessionState::overallHealthy());
    // A late run heals it.
    QVTSessionState::runWatcherTick("CameraWatchDog", [] {});
    EXPECT_EQ(statusOf("CameraWatchDog").status, "Ok");
    EXPECT_TRUE(QVTSessionState::overallHealthy());
}

TEST_F(QVTSessionStateTest, WallClockStepsDoNotMoveHeartbeats)
{
    QVTSessionState::registerPeriodicWatcher("ProcessWatchDog", 0.25);
    runtime->advanceBy(100ms);
    Date wall = runtime->wallNow();
    // The clock is set a day ahead, then an hour back: only real time counts.
    runtime->setWallNow(Date { wall.secondsSince1970 + 86400 });
    EXPECT_EQ(statusOf("ProcessWatchDog").status, "Ok");
    EXPECT_NEAR(statusOf("ProcessWatchDog").secondsSinceLastTick, 0.1, 1e-9);
    runtime->setWallNow(Date { wall.secondsSince1970 - 3600 });
    QVTSessionState::runWatcherTick("ProcessWatchDog", [] {});
    runtime->advanceBy(100ms);
    EXPECT_NEAR(statusOf("ProcessWatchDog").secondsSinceLastTick, 0.1, 1e-9);
}

TEST_F(QVTSessionStateTest, RunInProgressAndEventDrivenWatchers)
{
    QVTSessionState::registerPeriodicWatcher("HighDataSendingWatchDog", 20);
    QVTSessionState::registerEventDrivenWatcher("NewProcessStartUpWatchDog");
    runtime->advanceBy(1s);
    QVTSessionState::watcherWillTick("HighDataSendingWatchDog");
    runtime->advanceBy(3s);
    Status running = statusOf("HighDataSendingWatchDog");
    EXPECT_EQ(running.secondsInCurrentTick, 3);
    EXPECT_EQ(running.secondsSinceLastTick, 4);
    EXPECT_EQ(running.lastTickDurationSeconds, 0);
    QVTSessionState::watcherDidTick("HighDataSendingWatchDog");
    EXPECT_EQ(statusOf("HighDataSendingWatchDog").lastTickDurationSeconds, 3);

    // A finished run without a start keeps the last duration.
    runtime->advanceBy(2s);
    QVTSessionState::watcherDidTick("HighDataSendingWatchDog");
    EXPECT_EQ(statusOf("HighDataSendingWatchDog").lastTickDurationSeconds, 3);
    EXPECT_EQ(statusOf("HighDataSendingWatchDog").secondsSinceLastTick, 0);

    // An event-driven watcher is "Subscribed" however long it is quiet.
    runtime->advanceBy(24h);
    Status event = statusOf("NewProcessStartUpWatchDog");
    EXPECT_EQ(event.status, "Subscribed");
    EXPECT_TRUE(event.isHealthy);
    QVTSessionState::eventDrivenWatcherDidFire("NewProcessStartUpWatchDog");
    EXPECT_EQ(statusOf("NewProcessStartUpWatchDog").secondsSinceLastTick, 0);
}

TEST_F(QVTSessionStateTest, StatusesComeSortedByPlainComparison)
{
    for (const char* name : { "HighDataSendingWatchDog", "DisplayWatchDog", "aWatcher", "CameraWatchDog" })
        QVTSessionState::registerEventDrivenWatcher(name);
    std::vector<std::string> names;
    for (auto& status : QVTSessionState::watcherHealthStatuses())
        names.push_back(status.name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "CameraWatchDog", "DisplayWatchDog", "HighDataSendingWatchDog", "aWatcher" }));
    EXPECT_EQ(statusOf("CameraWatchDog").toValue(),
        Value(Value::Dictionary { { "WatcherName", Value("CameraWatchDog") }, { "SecondsSinceLastTick", Value(0.0) },
            { "IsHealthy", Value(true) }, { "Status", Value("Subscribed") }, { "SecondsInCurrentTick", Value(0.0) },
            { "LastTickDurationSeconds", Value(0.0) } }));
}

TEST_F(QVTSessionStateTest, HeartbeatOfAnUnknownWatcherIsLoggedAndCountedAsEventDriven)
{
    QVTSessionState::watcherWillTick("Stranger");
    runtime->advanceBy(1s);
    QVTSessionState::watcherDidTick("Stranger");
    QVTSessionState::watcherDidTick("");
    QVTSessionState::eventDrivenWatcherDidFire("");
    Status status = statusOf("Stranger");
    EXPECT_EQ(status.status, "Subscribed");
    EXPECT_EQ(status.lastTickDurationSeconds, 1);
    EXPECT_EQ(QVTSessionState::watcherHealthStatuses().size(), 1u);
    EXPECT_EQ(countLogged(MyGlobals::kLogFlagWarning,
                  "Watcher 'Stranger' reported a run without registering; counting it as event-driven"),
        1u);
    // Registering later makes it periodic.
    QVTSessionState::registerPeriodicWatcher("Stranger", 1);
    EXPECT_EQ(QVTSessionState::watcherKindForTesting("Stranger"), (QVTSessionState::WatcherKindForTesting { true, 1 }));
}

TEST_F(QVTSessionStateTest, HeartbeatsFromManyThreads)
{
    QVTSessionState::registerPeriodicWatcher("A", 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                QVTSessionState::runWatcherTick(t % 2 ? "A" : "B", [] {});
                QVTSessionState::recordBlockedURL("https://h" + std::to_string(i) + ".test/");
                (void)QVTSessionState::watcherHealthStatuses();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(QVTSessionState::watcherHealthStatuses().size(), 2u);
    EXPECT_EQ(QVTSessionState::blockedDomains().size(), 500u);
}

TEST_F(QVTSessionStateTest, BlockedHostsAreKeptOnceUpToFiveHundred)
{
    QVTSessionState::recordBlockedURL("https://Exam.Test/a");
    QVTSessionState::recordBlockedURL("https://Exam.Test/b");
    QVTSessionState::recordBlockedURL("https://exam.test/");
    QVTSessionState::recordBlockedURL("about:blank");
    QVTSessionState::recordBlockedURL("not a url");
    EXPECT_EQ(QVTSessionState::blockedDomains(), (std::vector<std::string> { "Exam.Test", "exam.test" }));
    for (int i = 0; i < 498; ++i)
        QVTSessionState::recordBlockedURL("https://host" + std::to_string(i) + ".test/");
    EXPECT_EQ(QVTSessionState::blockedDomains().size(), 500u);
    QVTSessionState::recordBlockedURL("https://late.test/");
    QVTSessionState::recordBlockedURL("https://late.test/again");
    auto hosts = QVTSessionState::blockedDomains();
    EXPECT_EQ(hosts.size(), 500u);
    EXPECT_EQ(hosts.back(), "host497.test");
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "late.test"), 0);
}

TEST_F(QVTSessionStateTest, ClosingReasonAndQuitFlag)
{
    EXPECT_EQ(QVTSessionState::closingReason(), "");
    QVTSessionState::setClosingReason("Quit URL");
    QVTSessionState::setClosingReason("");
    EXPECT_EQ(QVTSessionState::closingReason(), "Quit URL");
    QVTSessionState::setClosingReason("Quit password entered");
    EXPECT_EQ(QVTSessionState::closingReason(), "Quit password entered");
    EXPECT_EQ(countLogged(MyGlobals::kLogFlagInfo, "QVT closing reason: Quit URL"), 1u);
    EXPECT_EQ(countLogged(MyGlobals::kLogFlagInfo, "QVT closing reason: Quit password entered"), 1u);
    EXPECT_FALSE(QVTSessionState::exitQVTFromBrowser());
    QVTSessionState::setExitQVTFromBrowser(true);
    EXPECT_TRUE(QVTSessionState::exitQVTFromBrowser());
}

TEST_F(QVTSessionStateTest, DisplayChangesCountOnlyDuringTheSession)
{
    HeadlessDisplays displays(*runtime);
    DisplayId builtin = displays.connectDisplay({ .builtin = true });
    DisplayId external = displays.connectDisplay({});
    runtime->runUntilIdle();
    // Before the session nothing counts.
    displays.disconnectDisplay(external);
    runtime->runUntilIdle();
    EXPECT_EQ(QVTSessionState::displayChangeCount(), 0u);

    QVTSessionState::beginExamSession(displays);
    EXPECT_EQ(QVTSessionState::onlineDisplayCount(), 1u);
    EXPECT_EQ(statusOf("DisplayWatchDog").status, "Subscribed");
    external = displays.connectDisplay({});
    runtime->runUntilIdle();
    displays.disconnectDisplay(external);
    runtime->runUntilIdle();
    EXPECT_EQ(QVTSessionState::displayChangeCount(), 2u);
    EXPECT_EQ(countLogged(MyGlobals::kLogFlagWarning, "Attached displays changed from 1 to 2 during the exam"), 1u);
    EXPECT_EQ(countLogged(MyGlobals::kLogFlagWarning, "Attached displays changed from 2 to 1 during the exam"), 1u);

    // A change that keeps the count (the menu bar moving) does not count, but the watcher hears it.
    runtime->advanceBy(10s);
    EXPECT_EQ(statusOf("DisplayWatchDog").secondsSinceLastTick, 10);
    displays.setMainDisplay(builtin);
    displays.setMenuBarHeight(30);
    runtime->runUntilIdle();
    EXPECT_EQ(QVTSessionState::displayChangeCount(), 2u);
    EXPECT_EQ(statusOf("DisplayWatchDog").secondsSinceLastTick, 0);

    // A second begin changes nothing; after the end nothing counts, and a new session starts at 0.
    QVTSessionState::beginExamSession(displays);
    EXPECT_EQ(QVTSessionState::displayChangeCount(), 2u);
    QVTSessionState::endExamSession();
    external = displays.connectDisplay({});
    runtime->runUntilIdle();
    EXPECT_EQ(QVTSessionState::displayChangeCount(), 2u);
    EXPECT_EQ(QVTSessionState::onlineDisplayCount(), 0u); // no session's displays
    QVTSessionState::beginExamSession(displays);
    EXPECT_EQ(QVTSessionState::displayChangeCount(), 0u);
    EXPECT_EQ(QVTSessionState::onlineDisplayCount(), 2u);
    // A listing that fails reads as 0 displays: a change.
    displays.failNextListing();
    QVTSessionState::screenParametersChanged();
    EXPECT_EQ(QVTSessionState::displayChangeCount(), 1u);
    QVTSessionState::endExamSession();
}

TEST_F(QVTSessionStateTest, LogFileLiveness)
{
    testing::TemporaryFolder folder;
    std::string path = folder.path("exam.log");
    std::ofstream(path) << "line\n";

    // Without a file logger only the watchers count.
    EXPECT_EQ(QVTSessionState::currentLogFilePath(), std::nullopt);
    EXPECT_FALSE(QVTSessionState::loggerIsWriterAlive());
    EXPECT_EQ(QVTSessionState::loggerSecondsSinceLastFlush(), 0);
    EXPECT_TRUE(QVTSessionState::overallHealthy());

    auto logger = std::make_shared<FakeFileLogger>();
    logger->path = path;
    QVTSessionState::setFileLogger(logger);
    EXPECT_EQ(QVTSessionState::currentLogFilePath(), path);
    EXPECT_TRUE(QVTSessionState::loggerIsWriterAlive());
    EXPECT_TRUE(QVTSessionState::overallHealthy());
    EXPECT_EQ(QVTSessionState::loggerQueueDepth(), 0u);

    // The virtual wall clock starts in the past: a file written now lies in the future.
    EXPECT_EQ(QVTSessionState::loggerSecondsSinceLastFlush(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    runtime->setWallNow(Date { static_cast<double>(info.st_mtim.tv_sec) + 90.5 });
    EXPECT_NEAR(QVTSessionState::loggerSecondsSinceLastFlush(), 90.5, 1.0);

    // A newest file that cannot be written: unhealthy.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
        EXPECT_FALSE(QVTSessionState::loggerIsWriterAlive());
        EXPECT_FALSE(QVTSessionState::overallHealthy());
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    logger->path = folder.path("gone.log");
    EXPECT_FALSE(QVTSessionState::loggerIsWriterAlive());
    EXPECT_EQ(QVTSessionState::loggerSecondsSinceLastFlush(), 0);
    EXPECT_FALSE(QVTSessionState::overallHealthy());

    // A logger that is gone no longer counts.
    logger->exists = false;
    EXPECT_TRUE(QVTSessionState::overallHealthy());
}

}
}
