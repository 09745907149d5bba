#include "logging/DDAbstractDatabaseLogger.h"

#include "FileLoggerTestSupport.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "platform/runtime/ThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

// Counts the hook calls; takes every message.
class CountingDatabaseLogger : public DDAbstractDatabaseLogger {
public:
    CountingDatabaseLogger()
        : DDAbstractDatabaseLogger("test.database")
    {
    }
    std::atomic<int> logged { 0 };
    std::atomic<int> saves { 0 };
    std::atomic<int> deletes { 0 };
    std::atomic<int> savesAndDeletes { 0 };

protected:
    bool db_log(const DDLogMessage&) override
    {
        ++logged;
        return true;
    }
    void db_save() override { ++saves; }
    void db_delete() override { ++deletes; }
    void db_saveAndDelete() override { ++savesAndDeletes; }
};

// A database logger added as DDLog adds it, on a virtual clock.
class DDAbstractDatabaseLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { onQueue([&] { logger_->didAddLogger(); }); }
    void TearDown() override { onQueue([&] { logger_->willRemoveLogger(); }); }

    void onQueue(const std::function<void()>& work) { logger_->loggerQueue()->sync(work); }
    void log(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            onQueue([&] { logger_->logMessage(testing::messageWithText("record")); });
    }
    // Moves the clock on and lets the timers' work run.
    void advance(Duration duration)
    {
        runtime_->advanceBy(duration);
        onQueue([] {});
    }
    // Lets the setters called before take effect.
    void settle() { (void)logger_->deleteOnEverySave(); }

    ScopedVirtualRuntime runtime_;
    std::shared_ptr<CountingDatabaseLogger> logger_ = std::make_shared<CountingDatabaseLogger>();
};

TEST_F(DDAbstractDatabaseLoggerTest, DefaultsAndSetters)
{
    EXPECT_EQ(logger_->saveThreshold(), 500u);
    EXPECT_EQ(logger_->saveInterval(), 60.0);
    EXPECT_EQ(logger_->maxAge(), 604800.0);
    EXPECT_EQ(logger_->deleteInterval(), 300.0);
    EXPECT_FALSE(logger_->deleteOnEverySave());
    logger_->setSaveThreshold(7);
    logger_->setSaveInterval(2.5);
    logger_->setMaxAge(3600);
    logger_->setDeleteInterval(30);
    logger_->setDeleteOnEverySave(true);
    EXPECT_EQ(logger_->saveThreshold(), 7u);
    EXPECT_EQ(logger_->saveInterval(), 2.5);
    EXPECT_EQ(logger_->maxAge(), 3600.0);
    EXPECT_EQ(logger_->deleteInterval(), 30.0);
    EXPECT_TRUE(logger_->deleteOnEverySave());
}

TEST_F(DDAbstractDatabaseLoggerTest, SavesByCountAndByTime)
{
    logger_->setSaveThreshold(3);
    settle();
    log(3);
    EXPECT_EQ(logger_->saves, 1) << "the third record reaches the threshold";

    log(1);
    advance(59s);
    EXPECT_EQ(logger_->saves, 1);
    advance(1s);
    EXPECT_EQ(logger_->saves, 2) << "60 s after the first unsaved record";
    advance(10min);
    EXPECT_EQ(logger_->saves, 2) << "no record waits: the save timer rests";

    log(2);
    onQueue([&] { logger_->flush(); });
    EXPECT_EQ(logger_->saves, 3);
    logger_->savePendingLogEntries();
    onQueue([] {});
    EXPECT_EQ(logger_->saves, 3) << "nothing to save";

    logger_->setDeleteOnEverySave(true);
    settle();
    log(1);
    logger_->savePendingLogEntries();
    onQueue([] {});
    EXPECT_EQ(logger_->savesAndDeletes, 1);
    EXPECT_EQ(logger_->saves, 3);
}

TEST_F(DDAbstractDatabaseLoggerTest, PrunesOnItsOwnTimer)
{
    advance(299s);
    EXPECT_EQ(logger_->deletes, 0);
    advance(1s);
    EXPECT_EQ(logger_->deletes, 1);
    advance(300s);
    EXPECT_EQ(logger_->deletes, 2);

    logger_->setMaxAge(86400); // shorter: prune now
    settle();
    EXPECT_EQ(logger_->deletes, 3);
    logger_->setMaxAge(604800); // longer: nothing else
    settle();
    EXPECT_EQ(logger_->deletes, 3);
    logger_->deleteOldLogEntries();
    onQueue([] {});
    EXPECT_EQ(logger_->deletes, 4);

    logger_->setMaxAge(0); // off
    settle();
    advance(1h);
    EXPECT_EQ(logger_->deletes, 4);
    logger_->deleteOldLogEntries();
    onQueue([] {});
    EXPECT_EQ(logger_->deletes, 4) << "no age, no pruning";
}

// Switching a timer's interval off never leaves a timer that fires without
// pause, and a threshold of 0 never counts as reached.
TEST_F(DDAbstractDatabaseLoggerTest, TimersThatAreOffStayOff)
{
    logger_->setDeleteInterval(0);
    logger_->setMaxAge(0);
    logger_->setMaxAge(60); // switched on: prune once now, but no interval, so no timer
    settle();
    EXPECT_EQ(logger_->deletes, 1);
    advance(1h);
    EXPECT_EQ(logger_->deletes, 1);

    logger_->setSaveInterval(10); // no record waits: no save timer
    settle();
    advance(1h);
    EXPECT_EQ(logger_->saves, 0);

    logger_->setSaveThreshold(0);
    logger_->setSaveInterval(0);
    settle();
    log(1000);
    advance(1h);
    EXPECT_EQ(logger_->saves, 0) << "saving by count and by time is off";
    logger_->setSaveInterval(5); // records wait: the timer starts from the first of them
    settle();
    advance(0s);
    EXPECT_EQ(logger_->saves, 1) << "more than 5 s passed since the first unsaved record";
}

TEST_F(DDAbstractDatabaseLoggerTest, RemovalSavesAndStopsTheTimers)
{
    log(2);
    onQueue([&] { logger_->willRemoveLogger(); });
    EXPECT_EQ(logger_->saves, 1);
    advance(1h);
    EXPECT_EQ(logger_->deletes, 0);
    EXPECT_EQ(logger_->saves, 1);
    onQueue([&] { logger_->didAddLogger(); }); // for TearDown's removal
}

}
}
