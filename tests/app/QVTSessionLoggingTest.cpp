#include "app/QVTSessionLogging.h"

#include "global/MyGlobals.h"
#include "logging/QVTLogProtector.h"
#include "logging/QVTProtectedFileLogger.h"
#include "logging/core/Log.h"
#include "logging/core/DDLog.h"
#include "platform/core/Paths.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSecretVault.h"
#include "settings/QVTSettingsKeys.h"
#include "support/FileSizeLimit.h"
#include "support/Subprocess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lorvane {
namespace {

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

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
    const std::string older = folder + "/org.tarnwick.Lorvane 2024-12-30 10-00-00.log";
    testing::TemporaryFolder::write(older, "old readable log\n");
    testing::TemporaryFolder::write(folder + "/notes.log", "the user's own\n");
    logging_.initializeTemporaryLogger();
    auto temporary = logging_.myLogger();
    DDLog::flushLog();

    set("logEncryptionPassword", std::string("exam-room"));
    logging_.initializeLogger();
    DDLog::flushLog();
    ASSERT_NE(logging_.myLogger(), temporary);
    EXPECT_FALSE(isRegistered(temporary));
    EXPECT_TRUE(isRegistered(logging_.myLogger()));
    EXPECT_TRUE(logging_.myLogger()->isKeyedWithPasswordBytes(bytesOf("exam-room")));
    std::string old = testing::TemporaryFolder::read(older);
    EXPECT_TRUE(old.starts_with("#QVTLOG1 ")) << old;
    EXPECT_EQ(testing::TemporaryFolder::read(folder + "/notes.log"), "the user's own\n");
}

// The exam's log password reads the whole run: the lines written before its
// settings arrived (the start, under the built-in password) are taken over
// under its key, into its folder; the key they had reads nothing any more.
TEST_F(QVTSessionLoggingTest, TheExamsPasswordReadsTheLinesBeforeItsSettingsArrived)
{
    QVTEncryptedUserDefaults::standardUserDefaults().setUserDefaultsPrivate(false);
    logging_.initializeTemporaryLogger();
    logging_.initializeLogger();
    DDLog::flushLog();
    ASSERT_EQ(logFiles(Paths::logsFolder()).size(), 1u);
    const std::string startUp = logFiles(Paths::logsFolder()).front();

    // The exam's settings arrive.
    QVTEncryptedUserDefaults::standardUserDefaults().setUserDefaultsPrivate(true);
    set("logEncryptionPassword", std::string("exam-room"));
    set("logDirectoryOSX", root_.path("exam-logs"));
    logging_.initializeLogger();
    DDLog::flushLog();

    EXPECT_TRUE(logFiles(Paths::logsFolder()).empty()) << "the start's file went with the session";
    std::vector<std::string> names = logFiles(root_.path("exam-logs"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), startUp), names.end());
    std::string whole;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = root_.path("exam-logs") + "/" + name;
        QVTLogDecryptionOutcome outcome;
        auto text = QVTLogProtector::decryptedTextForLogFileAtPath(path, bytesOf("exam-room"), nullptr, &outcome);
        ASSERT_TRUE(text);
        EXPECT_EQ(outcome.unreadableRecords, 0u);
        EXPECT_GT(outcome.decryptedRecords, 0u);
        whole += *text;
        auto builtIn = QVTSecretVault::builtInLogPassword();
        ASSERT_TRUE(builtIn);
        QVTLogDecryptionOutcome underBuiltIn;
        (void)QVTLogProtector::decryptedTextForLogFileAtPath(
            path, std::span<const uint8_t>(builtIn->data(), builtIn->size()), nullptr, &underBuiltIn);
        EXPECT_EQ(underBuiltIn.decryptedRecords, 0u);
    }
    EXPECT_NE(whole.find("STARTING UP QVT - INITIALIZE SETTINGS"), std::string::npos);
    EXPECT_NE(whole.find("INITIALIZING QVT - STARTING SESSION"), std::string::npos);
}

// An exam's lines keep the key its settings chose: settings that come after
// it (the client's again) do not take them over.
TEST_F(QVTSessionLoggingTest, AnExamsLinesKeepTheirKey)
{
    logging_.initializeTemporaryLogger();
    set("logEncryptionPassword", std::string("exam-room"));
    logging_.initializeLogger();
    DDLog::flushLog();
    const std::vector<std::string> examFiles = logFiles(Paths::logsFolder());
    ASSERT_EQ(examFiles.size(), 2u);

    QVTEncryptedUserDefaults::standardUserDefaults().setUserDefaultsPrivate(false);
    set("logEncryptionPassword", std::string("client"));
    logging_.initializeLogger();
    DDLog::flushLog();
    for (const std::string& name : examFiles) {
        SCOPED_TRACE(name);
        const std::string path = Paths::logsFolder() + "/" + name;
        QVTLogDecryptionOutcome underExam;
        QVTLogDecryptionOutcome underClient;
        ASSERT_TRUE(QVTLogProtector::decryptedTextForLogFileAtPath(path, bytesOf("exam-room"), nullptr, &underExam));
        (void)QVTLogProtector::decryptedTextForLogFileAtPath(path, bytesOf("client"), nullptr, &underClient);
        EXPECT_TRUE(underExam.isComplete());
        EXPECT_GT(underExam.decryptedRecords, 0u);
        EXPECT_EQ(underClient.decryptedRecords, 0u);
    }
}

// A log that cannot be written is told once, on the main thread, whatever
// is lost after; the seal at the quit says in the archive what is missing.
TEST_F(QVTSessionLoggingTest, ALogThatCannotBeWrittenIsToldOnceAndTheSealSaysWhatIsMissing)
{
    std::vector<std::string> told;
    QVTSessionLogging logging(system_->facts(), [](const std::shared_ptr<DDFileLogger>&) {},
        [&told](const std::string& reason) { told.push_back(reason); });
    logging.initializeTemporaryLogger();
    set("logEncryptionPassword", std::string("exam-room"));
    logging.initializeLogger();
    DDLog::flushLog();
    const std::string path = *logging.newestLogFilePath();
    {
        testing::FileSizeLimit fullDisk(std::filesystem::file_size(path));
        for (int i = 0; i < 20; ++i)
            DDLogInfo("lost %d", i);
        DDLog::flushLog();
    }
    EXPECT_TRUE(told.empty()) << "told on the main thread";
    runtime_->runUntilIdle();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("File too large"), std::string::npos) << told[0];
    EXPECT_EQ(logging.writeLoss().records, 20u);

    QVTProtectedFileLogger::resetSealForTesting();
    logging.sealLogFolder();
    std::vector<std::string> archives;
    for (const auto& entry : std::filesystem::directory_iterator(Paths::logsFolder()))
        archives.push_back(entry.path().string());
    ASSERT_EQ(archives.size(), 1u);
    auto listed = testing::runSubprocess({ "7z", "x", "-so", "-pexam-room", archives[0],
        QVTProtectedFileLogger::kLossReportEntryName });
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("The log of this run lacks 20 record(s) that could not be written"), std::string::npos)
        << listed.output;
    QVTProtectedFileLogger::resetSealForTesting();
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
    // "~" is the home folder the program's other folders are in.
    set("logDirectoryOSX", std::string("~/Documents"));
    logging_.initializeLogger();
    EXPECT_EQ(logging_.myLogger()->logFileManager()->logsDirectory(), Paths::homeFolder() + "/Documents");
}

}
}
