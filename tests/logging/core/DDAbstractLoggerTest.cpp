#include "logging/core/DDAbstractLogger.h"

#include "TestLoggers.h"
#include "logging/core/Log.h"
#include "platform/runtime/ThreadQueue.h"

#include <gtest/gtest.h>

#include <future>

namespace lorvane {
namespace {

using testing_support::Gate;
using testing_support::LoggingTest;
using testing_support::RecordingLogger;

// Prefixes each text; records on which queue its callbacks ran.
class PrefixFormatter : public DDLogFormatter {
public:
    explicit PrefixFormatter(std::string prefix)
        : prefix_(std::move(prefix))
    {
    }
    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override
    {
        if (message.logMsg() == "drop me")
            return std::nullopt;
        return prefix_ + message.logMsg();
    }
    void didAddToLogger(DDLogger& logger) override { note("added", logger); }
    void willRemoveFromLogger(DDLogger& logger) override { note("removed", logger); }

    std::vector<std::string> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void note(const std::string& what, DDLogger& logger)
    {
        auto& abstract = static_cast<DDAbstractLogger&>(logger);
        std::lock_guard lock(mutex_);
        events_.push_back(what + (abstract.isOnInternalLoggerQueue() ? " on logger queue" : " elsewhere"));
    }

    std::string prefix_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

using DDAbstractLoggerTest = LoggingTest;

TEST_F(DDAbstractLoggerTest, FormatterChangesTakeEffectOnTheLoggerQueueInOrder)
{
    auto logger = std::make_shared<RecordingLogger>();
    auto first = std::make_shared<PrefixFormatter>("1: ");
    auto second = std::make_shared<PrefixFormatter>("2: ");
    DDLog::addLogger(logger);

    DDLogInfo("plain");
    logger->setLogFormatter(first);
    DDLogInfo("formatted");
    DDLogInfo("drop me");
    EXPECT_EQ(logger->logFormatter(), first);
    logger->setLogFormatter(first); // the same one again: no callbacks
    logger->setLogFormatter(second);
    DDLogInfo("again");
    logger->setLogFormatter(nullptr);
    DDLogInfo("plain again");
    EXPECT_EQ(logger->logFormatter(), nullptr);
    DDLog::flushLog();

    EXPECT_EQ(logger->texts(), (std::vector<std::string> { "plain", "1: formatted", "2: again", "plain again" }));
    EXPECT_EQ(first->events(), (std::vector<std::string> { "added on logger queue", "removed on logger queue" }));
    EXPECT_EQ(second->events(), (std::vector<std::string> { "added on logger queue", "removed on logger queue" }));
}

TEST_F(DDAbstractLoggerTest, AFormatterSetWhileMakingTheLoggerIsThereAtOnce)
{
    struct PresetLogger : RecordingLogger {
        explicit PresetLogger(std::shared_ptr<DDLogFormatter> formatter) { setLogFormatter(std::move(formatter)); }
    };
    auto formatter = std::make_shared<PrefixFormatter>("> ");
    auto logger = std::make_shared<PresetLogger>(formatter);
    EXPECT_EQ(logger->logFormatter(), formatter);
    DDLog::addLogger(logger);
    DDLogError("hi");
    EXPECT_EQ(logger->texts(), std::vector<std::string> { "> hi" });
}

TEST_F(DDAbstractLoggerTest, QueueIsLabelledWithTheLoggerName)
{
    auto logger = std::make_shared<RecordingLogger>("test.named");
    EXPECT_EQ(logger->loggerName(), "test.named");
    EXPECT_EQ(logger->loggerQueue()->label(), "test.named");
    EXPECT_FALSE(logger->isOnInternalLoggerQueue());
    EXPECT_FALSE(logger->isOnGlobalLoggingQueue());
    bool onQueue = false;
    bool onLoggingThread = false;
    logger->loggerQueue()->sync([&] {
        onQueue = logger->isOnInternalLoggerQueue();
        onLoggingThread = DDLog::isOnLoggingThread();
    });
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(onLoggingThread);
    EXPECT_FALSE(DDLog::isOnLoggingThread());
}

TEST_F(DDAbstractLoggerTest, TheLastReferenceMayGoAwayOnTheLoggersOwnQueue)
{
    std::promise<bool> destroyed;
    struct WatchedLogger : RecordingLogger {
        explicit WatchedLogger(std::promise<bool>& promise)
            : promise_(promise)
        {
        }
        ~WatchedLogger() override { promise_.set_value(isOnInternalLoggerQueue()); }
        std::promise<bool>& promise_;
    };
    auto logger = std::make_shared<WatchedLogger>(destroyed);
    Gate gate;
    logger->loggerQueue()->async([&] { gate.pass(); });
    // The formatter change holds the only other reference; it runs and lets go
    // on the logger queue once the gate opens.
    logger->setLogFormatter(std::make_shared<PrefixFormatter>("x"));
    DDLog::flushLog();
    logger.reset();
    gate.open();
    EXPECT_TRUE(destroyed.get_future().get());
    DDLog::flushLog(); // the logging queue let go of the logger's queue
}

TEST_F(DDAbstractLoggerTest, RemovedLoggersGoAwayAfterTheirLastCall)
{
    std::promise<void> destroyed;
    struct WatchedLogger : RecordingLogger {
        explicit WatchedLogger(std::promise<void>& promise)
            : promise_(promise)
        {
        }
        ~WatchedLogger() override { promise_.set_value(); }
        std::promise<void>& promise_;
    };
    auto logger = std::make_shared<WatchedLogger>(destroyed);
    DDLog::addLogger(logger);
    DDLogInfo("one");
    DDLog::removeLogger(logger);
    logger.reset();
    destroyed.get_future().get();
}

}
}
