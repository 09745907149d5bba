#include "logging/core/DDLog.h"

#include "logging/core/DDAbstractLogger.h"
#include "logging/core/DDLogMessage.h"
#include "logging/core/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lorvane {
namespace {

// Writes slowly to standard error, so that without the flush at exit the
// process would end long before the last message is written.
class SlowStderrLogger : public DDAbstractLogger {
public:
    SlowStderrLogger()
        : DDAbstractLogger("test.stderr")
    {
    }
    void logMessage(const DDLogMessage& message) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::fprintf(stderr, "%s\n", message.logMsg().c_str());
    }
    void flush() override { std::fprintf(stderr, "flushed\n"); }
};

TEST(DDLogExitDeathTest, NormalProcessExitFlushesTheLoggers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DDLog::addLogger(std::make_shared<SlowStderrLogger>());
            for (int i = 0; i < 200; ++i)
                DDLogInfo("message %d", i);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "message 199\nflushed");
}

TEST(DDLogExitDeathTest, ExitCalledOnALoggerQueueDoesNotWaitOnItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct ExitingLogger : DDAbstractLogger {
        ExitingLogger()
            : DDAbstractLogger("test.exiting")
        {
        }
        void logMessage(const DDLogMessage&) override { std::exit(3); }
    };
    EXPECT_EXIT(
        {
            DDLog::addLogger(std::make_shared<ExitingLogger>());
            DDLogError("the last message");
        },
        ::testing::ExitedWithCode(3), "");
}

}
}
