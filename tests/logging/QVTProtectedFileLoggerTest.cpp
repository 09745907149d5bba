#include "logging/QVTProtectedFileLogger.h"

#include "ConsoleCapture.h"
#include "FileLoggerTestSupport.h"
#include "logging/QVTLogProtector.h"
#include "platform/core/FileHandle.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/FileSizeLimit.h"
#include "support/Subprocess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

namespace lorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string kPassword = "Session-Passwort ä";
const std::string kLine = "2025/01/02 03:04:05:678  ";

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

class QVTProtectedFileLoggerTest : public ::testing::Test {
protected:
    std::shared_ptr<QVTProtectedFileLogger> makeLogger(const std::string& password = kPassword)
    {
        return QVTProtectedFileLogger::create(manager_, bytesOf(password));
    }
    std::vector<std::string> logFiles() { return manager_->sortedLogFilePaths(); }

    static std::string decrypted(const std::string& path, std::string* report)
    {
        auto text = QVTLogProtector::decryptedTextForLogFileAtPath(path, bytesOf(kPassword), report);
        return text.value_or("(nothing)");
    }

    ScopedVirtualRuntime runtime_ { realNow() };
    TemporaryFolder folder_ { "protected-logger" };
    std::shared_ptr<RecordingLogFileManager> manager_ = std::make_shared<RecordingLogFileManager>(folder_.path("logs"));
};

// The file the logger writes is read record by record by a reader written
// apart from the program: Python's hashlib and hmac, and openssl for AES.
TEST_F(QVTProtectedFileLoggerTest, AnIndependentReaderDecryptsEveryRecord)
{
    auto logger = makeLogger();
    ASSERT_TRUE(logger->isArmed());
    std::vector<std::string> texts = { "Exam started", "Umlaute äöü, Euro €, 試験", "two\nlines", "ends in a line feed\n",
        std::string(5000, 'x') };
    for (const auto& text : texts)
        write(*logger, text);
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    std::string contents = TemporaryFolder::read(files[0]);
    auto fileLines = lines(contents);
    ASSERT_EQ(fileLines.size(), texts.size() + 1);
    EXPECT_TRUE(QVTLogProtector::saltFromHeaderLine(fileLines[0]));
    EXPECT_EQ(fileLines[0].size(), 33u);

    auto run = runSubprocess({ "/usr/bin/python3", LORVANE_PROTECTED_LOG_SCRIPT, "decrypt", files[0], kPassword });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto records = lines(run.output);
    ASSERT_EQ(records.size(), texts.size()) << run.output;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        auto record = nlohmann::json::parse(records[i]);
        EXPECT_EQ(record["line"], i + 2);
        std::string expected = kLine + texts[i] + (texts[i].back() == '\n' ? "" : "\n");
        EXPECT_EQ(record.value("text", "(unreadable: " + record.value("unreadable", std::string()) + ")"), expected);
    }

    std::string report;
    decrypted(files[0], &report);
    EXPECT_EQ(report, "decrypted 5 record(s), 0 unreadable");
    EXPECT_TRUE(QVTLogProtector::isProtectedLogFileAtPath(files[0]));
}

TEST_F(QVTProtectedFileLoggerTest, EveryFileStartsWithTheLoggersHeader)
{
    auto logger = makeLogger();
    logger->setMaximumFileSize(300);
    settle(*logger);
    for (int i = 0; i < 4; ++i)
        write(*logger, "message " + std::to_string(i));
    auto files = logFiles();
    ASSERT_EQ(files.size(), 2u);
    auto older = lines(TemporaryFolder::read(files[1]));
    auto newer = lines(TemporaryFolder::read(files[0]));
    EXPECT_EQ(older[0], newer[0]) << "one salt and key for every file of a logger";
    EXPECT_TRUE(DDLogFileInfo(files[1]).isArchived());
    std::string report;
    EXPECT_EQ(decrypted(files[1], &report) + decrypted(files[0], &report),
        kLine + "message 0\n" + kLine + "message 1\n" + kLine + "message 2\n" + kLine + "message 3\n");

    // Another logger draws its own salt and never appends to an earlier file.
    auto second = makeLogger();
    write(*second, "from the second logger");
    files = logFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(lines(TemporaryFolder::read(files[0]))[0], newer[0]);
}

TEST_F(QVTProtectedFileLoggerTest, AnUnarmedLoggerWritesNothing)
{
    ConsoleCapture console;
    auto logger = makeLogger("");
    EXPECT_FALSE(logger->isArmed());
    EXPECT_EQ(console.count("QVT log encryption could not be armed - log content will be suppressed for this session"), 1u);
    write(*logger, "suppressed");
    EXPECT_TRUE(logFiles().empty()) << "not even a file";
}

// A failed write never leaves a torn record or a record without its header.
TEST_F(QVTProtectedFileLoggerTest, AFailedWriteLeavesTheFileReadable)
{
    ConsoleCapture console;
    auto logger = makeLogger();
    // The very first write fails: the new file stays empty, without a lone header.
    onLoggerQueue(*logger, [&] { (void)logger->currentLogFileHandle(); });
    std::string path = logFiles().at(0);
    {
        FileSizeLimit limit(20);
        write(*logger, "lost with its header");
    }
    EXPECT_EQ(TemporaryFolder::read(path), "");
    write(*logger, "first");
    {
        FileSizeLimit limit(fs::file_size(path) + 30);
        write(*logger, "lost alone");
    }
    write(*logger, "third");
    EXPECT_EQ(console.count("QVTProtectedFileLogger could not write a record: "), 2u);
    std::string report;
    EXPECT_EQ(decrypted(path, &report), kLine + "first\n" + kLine + "third\n");
    EXPECT_EQ(report, "decrypted 2 record(s), 0 unreadable");

    // Even when the torn bytes stay, they cost only their own record.
    onLoggerQueue(*logger, [&] { logger->currentLogFileHandle()->setTruncationFailsForTesting(true); });
    {
        FileSizeLimit limit(fs::file_size(path) + 30);
        write(*logger, "torn");
    }
    write(*logger, "fifth");
    EXPECT_EQ(decrypted(path, &report), kLine + "first\n" + kLine + "third\n"
            + "[UNREADABLE RECORD at line 4 - wrong password, corrupted or tampered]\n" + kLine + "fifth\n");
}

}
}
