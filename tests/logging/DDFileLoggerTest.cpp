#include "logging/DDFileLogger.h"

#include "ConsoleCapture.h"
#include "FileLoggerTestSupport.h"
#include "global/QVTSessionState.h"
#include "logging/DDLogFileFormatterDefault.h"
#include "logging/SessionStateFileLogger.h"
#include "logging/core/DDAbstractLogger.h"
#include "logging/core/DDLogFormatter.h"
#include "logging/core/Log.h"
#include "logging/core/SessionStateLog.h"
#include "platform/core/FileHandle.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string kLine = "2025/01/02 03:04:05:678  ";

class DDFileLoggerTest : public ::testing::Test {
protected:
    void TearDown() override { DDLog::resetForTesting(); }

    std::shared_ptr<DDFileLogger> makeLogger()
    {
        return std::make_shared<DDFileLogger>(manager_);
    }
    // The log files, newest first.
    std::vector<std::string> logFiles() { return manager_->sortedLogFilePaths(); }
    static bool archived(const std::string& path) { return DDLogFileInfo(path).isArchived(); }

    ScopedVirtualRuntime runtime_ { realNow() };
    TemporaryFolder folder_ { "file-logger" };
    std::shared_ptr<RecordingLogFileManager> manager_ = std::make_shared<RecordingLogFileManager>(folder_.path("logs"));
};

TEST_F(DDFileLoggerTest, FirstMessageCreatesAFileAndWritesOneLine)
{
    auto logger = makeLogger();
    EXPECT_TRUE(logFiles().empty()) << "no file before the first message";
    write(*logger, "Exam started");
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).filename().string(), manager_->newLogFileName());
    EXPECT_EQ(TemporaryFolder::read(files[0]), kLine + "Exam started\n");
    EXPECT_EQ(files::fileStatus(files[0], nullptr)->permissions, 0600u);
    write(*logger, "Second");
    EXPECT_EQ(TemporaryFolder::read(files[0]), kLine + "Exam started\n" + kLine + "Second\n");
}

// A formatter that writes the text in brackets, or drops texts starting with "-".
class BracketFormatter : public DDLogFormatter {
public:
    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override
    {
        if (message.logMsg().rfind('-', 0) == 0)
            return std::nullopt;
        return "[" + message.logMsg() + "]";
    }
};

TEST_F(DDFileLoggerTest, LineEndings)
{
    struct Case {
        const char* name;
        std::shared_ptr<DDLogFormatter> formatter;
        bool appendNewline;
        std::string text;
        std::string written;
    } kCases[] = {
        { "default formatter", std::make_shared<DDLogFileFormatterDefault>(), true, "text", kLine + "text\n" },
        { "text with its own line feed", std::make_shared<DDLogFileFormatterDefault>(), true, "text\n", kLine + "text\n" },
        { "no formatter", nullptr, true, "text", "text\n" },
        { "no formatter, empty text", nullptr, true, "", "\n" },
        { "no formatter, line feeds added anyway", nullptr, false, "text", "text\n" },
        { "custom formatter", std::make_shared<BracketFormatter>(), true, "text", "[text]\n" },
        { "custom formatter, no line feed added", std::make_shared<BracketFormatter>(), false, "text", "[text]" },
        { "formatter drops the message", std::make_shared<BracketFormatter>(), true, "-text", "" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.path("logs"));
        auto logger = makeLogger();
        logger->setLogFormatter(c.formatter);
        logger->setAutomaticallyAppendNewlineForCustomFormatters(c.appendNewline);
        settle(*logger);
        write(*logger, c.text);
        auto files = logFiles();
        if (c.written.empty()) {
            EXPECT_TRUE(files.empty()) << "nothing to write, no file";
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(TemporaryFolder::read(files[0]), c.written);
    }
}

TEST_F(DDFileLoggerTest, RollsAtTheMaximumSize)
{
    auto logger = makeLogger();
    EXPECT_EQ(logger->maximumFileSize(), 1024u * 1024);
    logger->setMaximumFileSize(100);
    EXPECT_EQ(logger->maximumFileSize(), 100u);
    std::string text(35, 'a'); // 60 bytes a line
    write(*logger, text + "1");
    ASSERT_EQ(logFiles().size(), 1u);
    EXPECT_FALSE(archived(logFiles()[0]));
    write(*logger, text + "2");
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(archived(files[0])) << "closed and archived once it reached 100 bytes";
    onLoggerQueue(*logger, [&] { EXPECT_EQ(manager_->rolled, files); });

    write(*logger, text + "3");
    files = logFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(TemporaryFolder::read(files[1]), kLine + text + "1\n" + kLine + text + "2\n");
    EXPECT_EQ(TemporaryFolder::read(files[0]), kLine + text + "3\n");
    EXPECT_FALSE(archived(files[0]));

    // A smaller limit applies at once to the open file.
    logger->setMaximumFileSize(50);
    settle(*logger);
    EXPECT_TRUE(archived(logFiles()[0]));
}

TEST_F(DDFileLoggerTest, RollsAtTheMaximumAgeOnTheRuntimesClock)
{
    auto logger = makeLogger();
    write(*logger, "first");
    runtime_->advanceBy(std::chrono::hours(23));
    onLoggerQueue(*logger, [] {});
    ASSERT_EQ(logFiles().size(), 1u);
    EXPECT_FALSE(archived(logFiles()[0]));

    // 24 hours after its creation the timer rolls it, with no message.
    runtime_->advanceBy(std::chrono::hours(1) + std::chrono::seconds(1));
    onLoggerQueue(*logger, [] {});
    ASSERT_EQ(logFiles().size(), 1u) << "no new file until the next message";
    EXPECT_TRUE(archived(logFiles()[0]));

    write(*logger, "second");
    auto files = logFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(TemporaryFolder::read(files[0]), kLine + "second\n");

    // A shorter rolling frequency applies at once.
    runtime_->advanceBy(std::chrono::hours(2));
    logger->setRollingFrequency(3600);
    settle(*logger);
    EXPECT_EQ(logger->rollingFrequency(), 3600.0);
    EXPECT_TRUE(archived(logFiles()[0]));
}

TEST_F(DDFileLoggerTest, WithoutBirthDatesWritingDoesNotMakeAFileYounger)
{
    files::setBirthDateUnsupportedForTesting(true);
    auto logger = makeLogger();
    logger->setRollingFrequency(3600);
    settle(*logger);
    write(*logger, "first");
    for (int minute = 0; minute < 61; ++minute) {
        runtime_->advanceBy(std::chrono::minutes(1));
        write(*logger, "more");
    }
    files::setBirthDateUnsupportedForTesting(false);
    EXPECT_EQ(logFiles().size(), 2u) << "rolled after an hour although every minute wrote to it";
}

TEST_F(DDFileLoggerTest, AFileDeletedFromOutsideLosesNoMessage)
{
    auto logger = makeLogger();
    write(*logger, "before");
    auto first = logFiles();
    ASSERT_EQ(first.size(), 1u);
    fs::remove(first[0]);
    // Right away, before the file watch could tell: the message goes to a new file.
    write(*logger, "after");
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(TemporaryFolder::read(files[0]), kLine + "after\n");
}

TEST_F(DDFileLoggerTest, AFileTakenAwayIsLetGoWithoutAMessage)
{
    struct Case {
        const char* name;
        bool moved;
    } kCases[] = { { "deleted", false }, { "moved", true } };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto logger = makeLogger();
        write(*logger, "before");
        auto files = logFiles();
        ASSERT_EQ(files.size(), 1u);
        std::string takenTo = folder_.path("taken away.txt");
        if (c.moved)
            fs::rename(files[0], takenTo);
        else
            fs::remove(files[0]);
        EXPECT_TRUE(waitUntil([&] { return !holdsOpen(files[0]) && !holdsOpen(takenTo); }))
            << "the logger still holds the file";
        write(*logger, "after");
        files = logFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(TemporaryFolder::read(files[0]), kLine + "after\n");
        if (c.moved)
            EXPECT_EQ(TemporaryFolder::read(takenTo), kLine + "before\n");
        logger.reset();
        fs::remove_all(folder_.path("logs"));
        fs::remove(takenTo);
    }
}

// A full disk, a size limit or an I/O error must not leave half a line that
// would run into the next one.
TEST_F(DDFileLoggerTest, AFailedWriteLeavesTheFileReadable)
{
    ConsoleCapture console;
    auto logger = makeLogger();
    write(*logger, "first");
    std::string path = logFiles()[0];
    {
        FileSizeLimit limit(fs::file_size(path) + 10);
        write(*logger, "a line that does not fit");
    }
    EXPECT_EQ(console.count("DDFileLogger.logMessage: "), 1u);
    write(*logger, "third");
    EXPECT_EQ(TemporaryFolder::read(path), kLine + "first\n" + kLine + "third\n");

    // When even the cut fails, the next line still starts on a line of its own.
    onLoggerQueue(*logger, [&] { logger->currentLogFileHandle()->setTruncationFailsForTesting(true); });
    {
        FileSizeLimit limit(fs::file_size(path) + 10);
        write(*logger, "a line that does not fit");
    }
    write(*logger, "fifth");
    EXPECT_EQ(TemporaryFolder::read(path), kLine + "first\n" + kLine + "third\n" + kLine.substr(0, 10) + "\n" + kLine + "fifth\n");
}

TEST_F(DDFileLoggerTest, ChoosesTheNewestFileWhenItMayBeReused)
{
    struct Case {
        const char* name;
        bool doNotReuse;
        bool newestArchived;
        size_t newestSize;
        bool reused;
        bool markedArchived;
    } kCases[] = {
        { "reused", false, false, 10, true, false },
        { "reuse switched off", true, false, 10, false, false },
        { "archived", false, true, 10, false, false },
        { "due by size", false, false, 2000, false, true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.path("logs"));
        std::string existing = *manager_->createNewLogFile();
        TemporaryFolder::write(existing, std::string(c.newestSize - 1, 'x') + "\n");
        if (c.newestArchived)
            DDLogFileInfo(existing).setIsArchived(true);
        auto logger = makeLogger();
        logger->setMaximumFileSize(1000);
        logger->setDoNotReuseLogFiles(c.doNotReuse);
        settle(*logger);
        manager_->archived.clear();
        write(*logger, "next");
        auto files = logFiles();
        EXPECT_EQ(files.size(), c.reused ? 1u : 2u);
        EXPECT_EQ(fs::file_size(existing), c.newestSize + (c.reused ? kLine.size() + 5 : 0));
        EXPECT_EQ(archived(existing), c.newestArchived || c.markedArchived);
        onLoggerQueue(*logger, [&] {
            EXPECT_EQ(manager_->archived, c.markedArchived ? std::vector<std::string> { existing } : std::vector<std::string> {});
        });
    }
}

TEST_F(DDFileLoggerTest, RollingOnRequest)
{
    auto logger = makeLogger();
    bool completed = false;
    // Nothing written yet: nothing to roll, but the completion still runs, on the main queue.
    logger->rollLogFileWithCompletionBlock([&] { completed = true; });
    settle(*logger);
    EXPECT_FALSE(completed);
    runtime_->runUntilIdle();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(logFiles().empty());

    write(*logger, "one");
    logger->rollLogFile();
    settle(*logger);
    ASSERT_EQ(logFiles().size(), 1u);
    EXPECT_TRUE(archived(logFiles()[0]));
    logger->rollLogFile();
    settle(*logger);
    EXPECT_EQ(logFiles().size(), 1u) << "a second roll with nothing written changes nothing";
}

TEST_F(DDFileLoggerTest, RemovingTheLoggerClosesAndArchivesItsFile)
{
    auto logger = makeLogger();
    DDLog::addLogger(logger);
    DDLogError("through the dispatcher");
    std::string path = logFiles().at(0);
    EXPECT_TRUE(holdsOpen(path));
    DDLog::removeLogger(logger);
    DDLog::flushLog();
    onLoggerQueue(*logger, [] {});
    EXPECT_FALSE(holdsOpen(path));
    EXPECT_TRUE(archived(path));
    EXPECT_NE(TemporaryFolder::read(path).find("  through the dispatcher\n"), std::string::npos);
}

// Asks a file logger for its settings from its own logger queue.
class AskingLogger : public DDAbstractLogger {
public:
    explicit AskingLogger(std::shared_ptr<DDFileLogger> fileLogger)
        : DDAbstractLogger("test.asking")
        , fileLogger_(std::move(fileLogger))
    {
    }
    void logMessage(const DDLogMessage&) override
    {
        answers.push_back(static_cast<double>(fileLogger_->maximumFileSize()));
        answers.push_back(fileLogger_->rollingFrequency());
    }
    std::vector<double> answers;

private:
    std::shared_ptr<DDFileLogger> fileLogger_;
};

// The blocking getters answer at once on a logging thread instead of waiting
// on the queue that runs them.
TEST_F(DDFileLoggerTest, SettingsCanBeReadOnLoggingThreads)
{
    auto logger = makeLogger();
    logger->setMaximumFileSize(4096);
    logger->setRollingFrequency(60);
    settle(*logger);
    onLoggerQueue(*logger, [&] {
        EXPECT_EQ(logger->maximumFileSize(), 4096u);
        EXPECT_EQ(logger->rollingFrequency(), 60.0);
    });
    auto asking = std::make_shared<AskingLogger>(logger);
    DDLog::addLogger(asking);
    DDLogError("asks on its own queue");
    DDLog::flushLog();
    asking->loggerQueue()->sync([&] { EXPECT_EQ(asking->answers, (std::vector<double> { 4096, 60 })); });
}

TEST_F(DDFileLoggerTest, SessionStateSeesTheNewestFileOfARegisteredLogger)
{
    auto logger = makeLogger();
    write(*logger, "Exam started");
    QVTSessionState::setFileLogger(std::make_shared<SessionStateFileLogger>(logger));
    // Not registered with DDLog: no current file.
    EXPECT_EQ(QVTSessionState::currentLogFilePath(), std::nullopt);
    EXPECT_FALSE(QVTSessionState::overallHealthy());

    DDLog::addLogger(logger);
    EXPECT_EQ(QVTSessionState::currentLogFilePath(), logFiles().front());
    EXPECT_TRUE(QVTSessionState::loggerIsWriterAlive());
    EXPECT_TRUE(QVTSessionState::overallHealthy());

    // The session state's lines go through DDLog to the file.
    installSessionStateLog();
    QVTSessionState::setClosingReason("Quit requested");
    settle(*logger);
    EXPECT_NE(TemporaryFolder::read(logFiles().front()).find("QVT closing reason: Quit requested\n"), std::string::npos);

    // Unregistered again, it has no current file.
    DDLog::removeAllLoggers();
    DDLog::flushLog();
    EXPECT_EQ(QVTSessionState::currentLogFilePath(), std::nullopt);
    EXPECT_FALSE(QVTSessionState::overallHealthy());
    QVTSessionState::resetForTesting();
    QVTSessionState::setLogSink(nullptr);
}

}
}
