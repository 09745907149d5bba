#include "logging/core/Log.h"

#include "TestLoggers.h"
#include "platform/runtime/ProcessInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lorvane {
namespace {

using testing_support::Gate;
using testing_support::LoggingTest;
using testing_support::RecordingLogger;

using LogMacrosTest = LoggingTest;

// Logs one message with each macro; counts how often the arguments were evaluated.
int logWithEveryMacro()
{
    int evaluated = 0;
    auto argument = [&] { return ++evaluated; };
    DDLogError("error %d", argument());
    DDLogWarn("warn %d", argument());
    DDLogInfo("info %d", argument());
    DDLogDebug("debug %d", argument());
    DDLogVerbose("verbose %d", argument());
    return evaluated;
}

TEST_F(LogMacrosTest, OnlyFlagsInTheGlobalMaskMakeMessagesAndFormatArguments)
{
    struct Case {
        const char* name;
        uint64_t mask;
        std::vector<std::string> expected;
    } kCases[] = {
        { "off", 0, {} },
        { "errors", 1, { "error 1" } },
        { "warnings", 3, { "error 1", "warn 2" } },
        { "info", 7, { "error 1", "warn 2", "info 3" } },
        { "debug (initial mask)", 15, { "error 1", "warn 2", "info 3", "debug 4" } },
        { "verbose", 31, { "error 1", "warn 2", "info 3", "debug 4", "verbose 5" } },
        { "info and verbose only", 4 | 16, { "info 1", "verbose 2" } },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto logger = std::make_shared<RecordingLogger>();
        DDLog::addLogger(logger);
        MyGlobals::sharedMyGlobals().setLogLevel(c.mask);
        EXPECT_EQ(logWithEveryMacro(), static_cast<int>(c.expected.size()));
        DDLog::flushLog();
        EXPECT_EQ(logger->texts(), c.expected);
        for (const auto& message : logger->messages())
            EXPECT_EQ(message.logLevel(), c.mask);
        DDLog::removeLogger(logger);
    }
}

TEST_F(LogMacrosTest, MessagesCarryTheCallSite)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    int line = __LINE__ + 1;
    DDLogError("at %s", "the call site");

    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 1u);
    const auto& message = messages[0];
    EXPECT_EQ(message.logMsg(), "at the call site");
    EXPECT_EQ(message.logFlag(), MyGlobals::kLogFlagError);
    EXPECT_EQ(message.logLevel(), MyGlobals::kInitialLogLevel);
    EXPECT_EQ(message.logContext(), 0);
    EXPECT_STREQ(message.file(), __FILE__);
    EXPECT_EQ(message.fileName(), "LogMacrosTest");
    EXPECT_EQ(message.lineNumber(), line);
    EXPECT_NE(message.methodName().find("MessagesCarryTheCallSite"), std::string::npos) << message.methodName();
    EXPECT_EQ(message.machThreadID(), processinfo::currentThreadID());
    EXPECT_TRUE(message.tag().isNull());
    EXPECT_EQ(message.options(), 0);
}

TEST_F(LogMacrosTest, OnlyErrorsWaitForTheLoggers)
{
    MyGlobals::sharedMyGlobals().setLogLevel(31);
    Gate gate;
    auto logger = std::make_shared<RecordingLogger>();
    logger->onMessage = [&](const DDLogMessage&) { gate.pass(); };
    DDLog::addLogger(logger);

    // The logger is stuck on the first message; asynchronous calls return all the same.
    DDLogWarn("warn");
    gate.waitForArrival();
    DDLogInfo("info");
    DDLogDebug("debug");
    DDLogVerbose("verbose");
    EXPECT_EQ(logger->count(), 0u);

    gate.open();
    DDLogError("error");
    EXPECT_EQ(logger->texts(), (std::vector<std::string> { "warn", "info", "debug", "verbose", "error" }));
}

TEST_F(LogMacrosTest, AFormatWithoutArgumentsIsTakenLiterally)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    DDLogError("100%% done");
    EXPECT_EQ(logger->texts(), std::vector<std::string> { "100% done" });
}

}
}
