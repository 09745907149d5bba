#include "logging/core/DDLog.h"

#include "TestLoggers.h"
#include "logging/core/ConsoleLog.h"
#include "logging/core/Log.h"
#include "platform/core/SystemLog.h"
#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/ThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace lorvane {
namespace {

using testing_support::Gate;
using testing_support::LoggingTest;
using testing_support::RecordingLogger;

constexpr uint64_t kError = MyGlobals::kLogFlagError;
constexpr uint64_t kWarning = MyGlobals::kLogFlagWarning;
constexpr uint64_t kInfo = MyGlobals::kLogFlagInfo;
constexpr uint64_t kDebug = MyGlobals::kLogFlagDebug;
constexpr uint64_t kVerbose = MyGlobals::kLogFlagVerbose;

void logText(uint64_t flag, const char* text, bool asynchronous = true)
{
    DDLog::log(asynchronous, 31, flag, 0, __FILE__, __PRETTY_FUNCTION__, __LINE__, Value(), "%s", text);
}

using DDLogTest = LoggingTest;

TEST_F(DDLogTest, FloodFromEightThreadsLosesNothingAndKeepsEachThreadsOrder)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12500;
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                DDLogInfo("%d %d", t, i);
        });
    }
    for (auto& producer : producers)
        producer.join();
    DDLog::flushLog();

    auto texts = logger->texts();
    ASSERT_EQ(texts.size(), size_t { kThreads * kPerThread });
    std::vector<int> next(kThreads, 0);
    for (const auto& text : texts) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &thread, &index), 2) << text;
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        ASSERT_EQ(index, next[thread]) << "thread " << thread << " out of order";
        ++next[thread];
    }
    EXPECT_TRUE(console().empty());
}

TEST_F(DDLogTest, ErrorIsWrittenWithEveryEarlierMessageBeforeTheCallReturns)
{
    auto logger = std::make_shared<RecordingLogger>();
    logger->onMessage = [](const DDLogMessage&) { std::this_thread::yield(); };
    DDLog::addLogger(logger);
    for (int i = 0; i < 300; ++i)
        DDLogInfo("info %d", i);
    DDLogError("the error");

    auto texts = logger->texts();
    ASSERT_EQ(texts.size(), 301u);
    EXPECT_EQ(texts.front(), "info 0");
    EXPECT_EQ(texts.back(), "the error");
}

TEST_F(DDLogTest, MessagesBeforeTheFirstLoggerGoToTheConsoleAndLaterOnesWithoutLoggerAreDropped)
{
    DDLogInfo("before any logger %d", 1);
    DDLogError("early error");
    auto lines = console();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("] before any logger 1")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("] early error")) << lines[1];

    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    DDLogInfo("to the logger");
    DDLog::removeLogger(logger);
    DDLogInfo("dropped");
    DDLogError("dropped error"); // returns although nobody writes it
    DDLog::flushLog();

    EXPECT_EQ(logger->texts(), std::vector<std::string> { "to the logger" });
    EXPECT_EQ(console().size(), 2u);
}

// The desktop program's console is the system log: what is logged before its
// log exists never reaches standard error.
TEST_F(DDLogTest, TheConsoleCanBeTheSystemLog)
{
    std::vector<std::string> systemLog;
    systemlog::setCaptureForTesting([&](systemlog::Priority, const std::string& text) { systemLog.push_back(text); });
    ConsoleLog::setCaptureForTesting(nullptr);
    ConsoleLog::setDestination(ConsoleLog::Destination::SystemLog);
    DDLogError("before any logger %d", 2);
    ConsoleLog::log("a logger's own failure\n");
    ConsoleLog::setDestination(ConsoleLog::Destination::StandardError);
    systemlog::setCaptureForTesting(nullptr);
    EXPECT_EQ(systemLog, (std::vector<std::string> { "before any logger 2", "a logger's own failure" }));
}

TEST_F(DDLogTest, LoggerMaskSelectsTheFlagsItReceives)
{
    auto infoOnly = std::make_shared<RecordingLogger>("test.info");
    auto everything = std::make_shared<RecordingLogger>("test.all");
    auto errorsAndWarnings = std::make_shared<RecordingLogger>("test.ew");
    DDLog::addLogger(infoOnly, kInfo);
    DDLog::addLogger(everything);
    DDLog::addLogger(errorsAndWarnings, kError | kWarning);

    logText(kError, "error");
    logText(kWarning, "warning");
    logText(kInfo, "info");
    logText(kDebug, "debug");
    logText(kVerbose, "verbose");
    DDLog::flushLog();

    EXPECT_EQ(infoOnly->texts(), std::vector<std::string> { "info" });
    EXPECT_EQ(everything->texts(), (std::vector<std::string> { "error", "warning", "info", "debug", "verbose" }));
    EXPECT_EQ(errorsAndWarnings->texts(), (std::vector<std::string> { "error", "warning" }));
}

TEST_F(DDLogTest, RemovingALoggerThatWasNeverAddedChangesNothing)
{
    auto registered = std::make_shared<RecordingLogger>();
    auto stranger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(registered);
    DDLog::removeLogger(stranger);
    DDLog::removeLogger(nullptr);
    DDLog::addLogger(nullptr);
    logText(kInfo, "still here");
    DDLog::flushLog();

    auto loggers = DDLog::allLoggers();
    ASSERT_EQ(loggers.size(), 1u);
    EXPECT_EQ(loggers[0], registered);
    EXPECT_EQ(registered->texts(), std::vector<std::string> { "still here" });
    EXPECT_EQ(stranger->events(), std::vector<std::string> {});
}

TEST_F(DDLogTest, ALoggerAddedTwiceReceivesEachMessageTwiceUntilOneRegistrationIsRemoved)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    DDLog::addLogger(logger, kInfo);
    EXPECT_EQ(DDLog::allLoggers(), (std::vector<std::shared_ptr<DDLogger>> { logger, logger }));

    logText(kInfo, "twice");
    logText(kWarning, "once");
    DDLog::removeLogger(logger); // the first registration: the one for every flag
    logText(kInfo, "after removal");
    logText(kWarning, "not for the info registration");
    DDLog::flushLog();

    EXPECT_EQ(logger->texts(), (std::vector<std::string> { "twice", "twice", "once", "after removal" }));
    EXPECT_EQ(DDLog::allLoggers().size(), 1u);
}

TEST_F(DDLogTest, RegistrationTakesEffectInOrderWithMessages)
{
    leaveConsoleMode();
    auto logger = std::make_shared<RecordingLogger>();
    logText(kInfo, "before adding");
    DDLog::addLogger(logger);
    logText(kInfo, "first");
    logText(kInfo, "last");
    DDLog::removeLogger(logger);
    logText(kInfo, "after removing");
    logger->waitForEvent("willRemoveLogger");

    EXPECT_EQ(logger->events(), (std::vector<std::string> { "didAddLogger", "first", "last", "willRemoveLogger" }));
}

TEST_F(DDLogTest, RemoveAllLoggersTellsEachLoggerAndEmptiesTheRegistry)
{
    auto first = std::make_shared<RecordingLogger>("test.first");
    auto second = std::make_shared<RecordingLogger>("test.second");
    DDLog::addLogger(first);
    DDLog::addLogger(second);
    DDLog::removeAllLoggers();
    logText(kInfo, "nobody hears this");
    first->waitForEvent("willRemoveLogger");
    second->waitForEvent("willRemoveLogger");

    EXPECT_TRUE(DDLog::allLoggers().empty());
    EXPECT_EQ(first->count(), 0u);
    EXPECT_TRUE(console().empty());
}

TEST_F(DDLogTest, ProducersBlockWhileAThousandMessagesAreOutstandingAndResumeAfterwards)
{
    Gate gate;
    auto logger = std::make_shared<RecordingLogger>();
    logger->onMessage = [&](const DDLogMessage&) { gate.pass(); };
    DDLog::addLogger(logger);

    std::atomic<bool> thousandQueued { false };
    std::atomic<bool> nextQueued { false };
    std::thread producer([&] {
        for (int i = 0; i < DDLog::kMaximumOutstandingMessages; ++i)
            logText(kInfo, "queued");
        thousandQueued = true;
        logText(kInfo, "the one too many");
        nextQueued = true;
    });
    gate.waitForArrival();
    while (!thousandQueued)
        std::this_thread::yield();
    // Nothing can tell a blocked thread from a slow one; a short look is all a test can take.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(nextQueued);

    gate.open();
    producer.join();
    EXPECT_TRUE(nextQueued);
    DDLog::flushLog();
    EXPECT_EQ(logger->count(), size_t { DDLog::kMaximumOutstandingMessages + 1 });
}

TEST_F(DDLogTest, FlushLogReturnsAfterEarlierMessagesAndEachLoggersFlush)
{
    Gate gate;
    auto slow = std::make_shared<RecordingLogger>("test.slow");
    slow->onMessage = [&](const DDLogMessage&) { gate.pass(); };
    auto fast = std::make_shared<RecordingLogger>("test.fast");
    DDLog::addLogger(slow);
    DDLog::addLogger(fast);
    for (int i = 0; i < 50; ++i)
        logText(kInfo, "burst");

    struct Seen {
        size_t slowCount, fastCount;
        int slowFlushes, fastFlushes;
    };
    auto flushed = std::async(std::launch::async, [&] {
        DDLog::flushLog();
        return Seen { slow->count(), fast->count(), slow->flushes(), fast->flushes() };
    });
    gate.waitForArrival();
    EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.open();

    Seen seen = flushed.get();
    EXPECT_EQ(seen.slowCount, 50u);
    EXPECT_EQ(seen.fastCount, 50u);
    EXPECT_EQ(seen.slowFlushes, 1);
    EXPECT_EQ(seen.fastFlushes, 1);
    EXPECT_EQ(slow->events().back(), "flush");
}

// Loggers of one message run at once on a multi-processor host and one after
// another on a single processor; either way each logger sees every message in
// each producer's order.
class DDLogProcessorsTest : public LoggingTest, public ::testing::WithParamInterface<unsigned> { };

TEST_P(DDLogProcessorsTest, EveryLoggerReceivesEveryMessageInOrder)
{
    DDLog::setNumProcessorsForTesting(GetParam());
    auto first = std::make_shared<RecordingLogger>("test.first");
    auto second = std::make_shared<RecordingLogger>("test.second");
    DDLog::addLogger(first);
    DDLog::addLogger(second);
    std::vector<std::thread> producers;
    for (int t = 0; t < 2; ++t) {
        producers.emplace_back([t] {
            for (int i = 0; i < 1000; ++i)
                DDLogInfo("%d %d", t, i);
        });
    }
    for (auto& producer : producers)
        producer.join();
    DDLogError("done");

    for (const auto& logger : { first, second }) {
        auto texts = logger->texts();
        ASSERT_EQ(texts.size(), 2001u);
        EXPECT_EQ(texts.back(), "done");
        int next[2] = { 0, 0 };
        for (size_t i = 0; i + 1 < texts.size(); ++i) {
            int thread = -1;
            int index = -1;
            ASSERT_EQ(std::sscanf(texts[i].c_str(), "%d %d", &thread, &index), 2);
            ASSERT_EQ(index, next[thread]++);
        }
    }
    DDLog::flushLog();
    EXPECT_EQ(first->flushes(), 1);
    EXPECT_EQ(second->flushes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, DDLogProcessorsTest, ::testing::Values(1u, 8u));

TEST_F(DDLogTest, WaitingCallsFromALoggerQueueDoNotWaitOnThemselves)
{
    auto other = std::make_shared<RecordingLogger>("test.other");
    auto reentrant = std::make_shared<RecordingLogger>("test.reentrant");
    std::atomic<size_t> loggersSeen { 0 };
    reentrant->onMessage = [&](const DDLogMessage& message) {
        if (message.logMsg() != "enter")
            return;
        EXPECT_TRUE(DDLog::isOnLoggingThread());
        DDLogError("error from the logger queue");
        DDLog::flushLog();
        loggersSeen = DDLog::allLoggers().size();
        (void)reentrant->logFormatter();
        (void)other->logFormatter();
    };
    DDLog::addLogger(other);
    DDLog::addLogger(reentrant);

    DDLogError("enter"); // the logger's waiting calls run while this caller waits
    DDLog::flushLog();

    EXPECT_EQ(loggersSeen, 2u);
    EXPECT_EQ(reentrant->texts(), (std::vector<std::string> { "enter", "error from the logger queue" }));
    EXPECT_EQ(other->texts(), (std::vector<std::string> { "enter", "error from the logger queue" }));
    EXPECT_FALSE(DDLog::isOnLoggingThread());
}

TEST_F(DDLogTest, WaitingCallsFromTheLoggingQueueDoNotWaitOnThemselves)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    std::promise<size_t> done;
    DDLog::loggingQueue().async([&] {
        EXPECT_TRUE(logger->isOnGlobalLoggingQueue());
        DDLogError("error from the logging queue");
        DDLog::flushLog();
        size_t loggers = DDLog::allLoggers().size();
        (void)logger->logFormatter();
        done.set_value(loggers);
    });
    EXPECT_EQ(done.get_future().get(), 1u);
    DDLog::flushLog();
    EXPECT_EQ(logger->texts(), std::vector<std::string> { "error from the logging queue" });
    EXPECT_FALSE(logger->isOnGlobalLoggingQueue());
}

TEST_F(DDLogTest, ALoggerThatLogsWhileAThousandMessagesAreOutstandingDoesNotDeadlock)
{
    DDLog::setNumProcessorsForTesting(8); // both loggers get the first message at once
    Gate gate;
    Gate slotsFull;
    auto blocked = std::make_shared<RecordingLogger>("test.blocked");
    blocked->onMessage = [&](const DDLogMessage&) { gate.pass(); };
    auto chatty = std::make_shared<RecordingLogger>("test.chatty");
    chatty->onMessage = [&](const DDLogMessage& message) {
        if (message.logMsg() != "queued 0")
            return;
        slotsFull.pass();
        for (int i = 0; i < 10; ++i)
            DDLogInfo("from the logger %d", i);
    };
    DDLog::addLogger(blocked);
    DDLog::addLogger(chatty);

    std::atomic<bool> thousandQueued { false };
    std::thread producer([&] {
        for (int i = 0; i < DDLog::kMaximumOutstandingMessages; ++i)
            DDLogInfo("queued %d", i);
        thousandQueued = true;
        DDLogInfo("one too many");
    });
    slotsFull.waitForArrival();
    while (!thousandQueued)
        std::this_thread::yield();
    // Every slot is taken: the logger's own messages must not wait for one, or
    // the logging queue (which waits for this logger) never frees any.
    slotsFull.open();
    gate.open();
    producer.join();
    DDLog::flushLog();

    EXPECT_EQ(chatty->count(), size_t { DDLog::kMaximumOutstandingMessages + 1 + 10 });
}

TEST_F(DDLogTest, AThrowingLoggerIsReportedOnTheConsoleAndHarmsNoOne)
{
    leaveConsoleMode();
    struct ThrowingLogger : DDAbstractLogger {
        ThrowingLogger()
            : DDAbstractLogger("test.throwing")
        {
        }
        void logMessage(const DDLogMessage&) override { throw std::runtime_error("disk on fire"); }
        void flush() override { throw 42; }
    };
    auto thrower = std::make_shared<ThrowingLogger>();
    auto bystander = std::make_shared<RecordingLogger>();
    DDLog::addLogger(thrower);
    DDLog::addLogger(bystander);

    DDLogError("first");
    DDLogError("second");
    DDLog::flushLog();

    EXPECT_EQ(bystander->texts(), (std::vector<std::string> { "first", "second" }));
    auto lines = console();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("test.throwing: logMessage failed: disk on fire")) << lines[0];
    EXPECT_TRUE(lines[2].ends_with("test.throwing: flush failed: unknown exception")) << lines[2];
}

TEST_F(DDLogTest, ALoggerWithoutAQueueOfItsOwnGetsOneNamedAfterItEvenWhenAddedTwice)
{
    struct PlainLogger : DDLogger {
        void logMessage(const DDLogMessage&) override
        {
            EXPECT_EQ(inside.fetch_add(1), 0) << "two calls at once";
            std::this_thread::yield();
            {
                std::lock_guard lock(mutex);
                queues.insert(ThreadQueue::current());
                labels.insert(ThreadQueue::current() ? ThreadQueue::current()->label() : "none");
                ++count;
            }
            inside.fetch_sub(1);
        }
        std::shared_ptr<DDLogFormatter> logFormatter() override { return nullptr; }
        void setLogFormatter(std::shared_ptr<DDLogFormatter>) override { }
        std::string loggerName() const override { return "test.plain"; }
        std::atomic<int> inside { 0 };
        std::mutex mutex;
        std::set<ThreadQueue*> queues;
        std::set<std::string> labels;
        int count = 0;
    };
    auto logger = std::make_shared<PlainLogger>();
    DDLog::addLogger(logger);
    DDLog::addLogger(logger);
    for (int i = 0; i < 200; ++i)
        logText(kInfo, "message");
    DDLog::flushLog();

    std::lock_guard lock(logger->mutex);
    EXPECT_EQ(logger->count, 400);
    EXPECT_EQ(logger->queues.size(), 1u);
    EXPECT_EQ(logger->labels, std::set<std::string> { "test.plain" });
}

TEST_F(DDLogTest, AMessageFromAQueueCarriesItsLabelAndTheCallersThread)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    auto queue = ThreadQueue::create("test.caller-queue");
    uint32_t queueThread = 0;
    queue->sync([&] {
        queueThread = processinfo::currentThreadID();
        logText(kInfo, "from a queue", /*asynchronous=*/false);
    });
    logText(kInfo, "from the test", /*asynchronous=*/false);

    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].queueLabel(), "test.caller-queue");
    EXPECT_EQ(messages[0].threadName(), "test.caller-que");
    EXPECT_EQ(messages[0].machThreadID(), queueThread);
    EXPECT_EQ(messages[1].queueLabel(), "");
    EXPECT_EQ(messages[1].machThreadID(), processinfo::currentThreadID());
    EXPECT_NE(queueThread, processinfo::currentThreadID());
}

TEST_F(DDLogTest, ANullFormatMakesNoMessage)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    const char* noFormat = nullptr;
    DDLog::log(false, 31, kError, 0, __FILE__, __func__, __LINE__, Value(), noFormat, 1);
    DDLog::flushLog();
    EXPECT_EQ(logger->count(), 0u);
}

TEST_F(DDLogTest, AReadyMessageIsQueuedAsItIs)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    DDLog::log(false, DDLogMessage("made by the caller", 31, kWarning, 7, "captured", nullptr, 0, Value("tag"), 0, Date { 12.5 }));
    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].logMsg(), "made by the caller");
    EXPECT_EQ(messages[0].logContext(), 7);
    EXPECT_EQ(messages[0].timestamp(), Date { 12.5 });
    EXPECT_EQ(messages[0].tag(), Value("tag"));
}

TEST_F(DDLogTest, LongMessagesAreFormattedWhole)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    std::string longText(5000, 'x');
    DDLogError("<%s>", longText.c_str());
    ASSERT_EQ(logger->count(), 1u);
    EXPECT_EQ(logger->texts()[0], "<" + longText + ">");
}

}
}
