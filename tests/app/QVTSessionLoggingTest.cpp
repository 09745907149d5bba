#include "app/QVTSessionLogging.h"

#include "global/MyGlobals.h"
#include "logging/QVTProtectedFileLogger.h"
#include "logging/core/DDLog.h"
#include "platform/core/Paths.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lorvane {
namespace {

// Each test gets its own folders (Paths under a temporary root), a fresh
// settings store in private mode and a logging core without loggers.
class QVTSessionLoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Paths::setRootForTesting(root_.path());
        QVTEncryptedUserDefaults::resetForTesting();
        QVTEncryptedUserDefaults::standardUserDefaults().setUserDefaultsPrivate(true);
        MyGlobals::sharedMyGlobals().resetForTesting();
        DDLog::resetForTesting();
        set("enableLogging", true);
        // The store applies the log level setting to the log mask: info on.
        set("logLevel", int64_t { 3 });
    }
    void TearDown() override
    {
        DDLog::resetForTesting();
        QVTEncryptedUserDefaults::resetForTesting();
        Paths::clearRootForTesting();
    }

    void set(const std::string& name, const Value& value)
    {
        QVTEncryptedUserDefaults::standardUserDefaults().setSecureObject(value, prefixKey(name));
    }

    // The log files of a folder (names ending in ".log").
    static std::vector<std::string> logFiles(const std::string& folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".log")
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool isRegistered(const std::shared_ptr<QVTProtectedFileLogger>& logger)
    {
        auto loggers = DDLog::allLoggers();
        return std::find(loggers.begin(), loggers.end(), logger) != loggers.end();
    }

    testing::TemporaryFolder root_ { "session-logging" };
    // Starts at the real time, so that the log files' birth dates (which the
    // loggers compare with the clock) and the virtual clock agree.
    ScopedVirtualRuntime runtime_ { Date { std::chrono::duration<double>(
        std::chrono::system_clock::now().time_since_epoch()).count() } };
    ScopedHeadlessSystem system_;
    std::vector<bool> sinkCalls_; // true: a logger, false: none
    QVTSessionLogging logging_ { system_->facts(),
        [this](const std::shared_ptr<DDFileLogger>& logger) { sinkCalls_.push_back(logger != nullptr); } };
};

TEST_F(QVTSessionLoggingTest, NoLogFileBeforeAnyLogger)
{
    EXPECT_FALSE(logging_.newestLogFilePath());
    logging_.uploadLogsFromPreviousSessions();
    logging_.sealLogFolder();
    EXPECT_TRUE(sinkCalls_.empty());
}

TEST_F(QVTSessionLoggingTest, DefaultSettingsKeepTheTemporaryLoggerAndItsFile)
{
    logging_.initializeTemporaryLogger();
    auto temporary = logging_.myLogger();
    ASSERT_TRUE(temporary);
    EXPECT_TRUE(temporary->isArmed());
    EXPECT_EQ(temporary->rollingFrequency(), QVTSessionLogging::kRollingFrequency);
    EXPECT_EQ(temporary->logFileManager()->maximumNumberOfLogFiles(), QVTSessionLogging::kMaximumNumberOfLogFiles);
    DDLog::flushLog();

    logging_.initializeLogger();
    DDLog::flushLog();
    EXPECT_EQ(logging_.myLogger(), temporary);
    EXPECT_TRUE(isRegistered(temporary));
    EXPECT_EQ(logFiles(Paths::logsFolder()).size(), 1u) << "no second log file is started";
    EXPECT_EQ(sinkCalls_, (std::vector<bool> { true, true }));
    EXPECT_EQ(logging_.newestLogFilePath(), Paths::logsFolder() + "/" + logFiles(Paths::logsFolder()).front());
}

TEST_F(QVTSessionLoggingTest, LogPasswordReplacesTheLoggerAndProtectsOlderReadableLogs)
{
    std::string folder = Paths::logsFolder();
    std::filesystem::create_directories(folder);
    testing::TemporaryFolder::write(folder + "/Lorvane 2024-12-30--10-00-00-000.log", "old readable log\n");
    logging_.initializeTemporaryLogger();
    auto temporary = logging_.myLogger();
    DDLog::flushLog();

    set("logEncryptionPassword", std::string("exam-room"));
    logging_.initializeLogger();
    DDLog::flushLog();
    ASSERT_NE(logging_.myLogger(), temporary);
    EXPECT_FALSE(isRegistered(temporary));
    EXPECT_TRUE(isRegistered(logging_.myLogger()));
    std::string password = "exam-room";
    EXPECT_TRUE(logging_.myLogger()->isKeyedWithPasswordBytes(
        std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size())));
    std::string old = testing::TemporaryFolder::read(folder + "/Lorvane 2024-12-30--10-00-00-000.log");
    EXPECT_TRUE(old.starts_with("#QVTLOG1 ")) << old;
}

TEST_F(QVTSessionLoggingTest, LoggingOffRemovesTheFileLogger)
{
    logging_.initializeTemporaryLogger();
    set("enableLogging", false);
    logging_.initializeLogger();
    EXPECT_FALSE(isRegistered(logging_.myLogger()));
    EXPECT_EQ(sinkCalls_, (std::vector<bool> { true, false }));
}

TEST_F(QVTSessionLoggingTest, OtherFolderGivesANewLoggerThere)
{
    logging_.initializeTemporaryLogger();
    auto temporary = logging_.myLogger();
    set("logDirectoryOSX", root_.path("exam-logs"));
    logging_.initializeLogger();
    ASSERT_NE(logging_.myLogger(), temporary);
    EXPECT_EQ(logging_.myLogger()->logFileManager()->logsDirectory(), root_.path("exam-logs"));
}

}
}
