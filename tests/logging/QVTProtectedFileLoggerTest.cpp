#include "logging/QVTProtectedFileLogger.h"

#include "ConsoleCapture.h"
#include "FileLoggerTestSupport.h"
#include "logging/QVTLogFileManager.h"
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
    // The size takes effect in logging order; the writes below go to the logger directly.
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

// A failed write never leaves a torn record or a record without its header,
// and the file says where records are missing.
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
    EXPECT_EQ(console.count("QVTProtectedFileLogger writes again after losing 1 record(s)"), 2u);
    std::string report;
    std::string gap = kLine + "1 log record(s) from 2025/01/02 03:04:05:678 on could not be written here (";
    std::vector<std::string> read = lines(decrypted(path, &report));
    ASSERT_EQ(read.size(), 4u) << report;
    EXPECT_TRUE(read[0].starts_with(gap) && read[0].find("File too large") != std::string::npos) << read[0];
    EXPECT_EQ(read[1], kLine + "first");
    EXPECT_TRUE(read[2].starts_with(gap)) << read[2];
    EXPECT_EQ(read[3], kLine + "third");
    EXPECT_EQ(report, "decrypted 4 record(s), 0 unreadable");

    // Even when the torn bytes stay, they cost only their own record.
    onLoggerQueue(*logger, [&] { logger->currentLogFileHandle()->setTruncationFailsForTesting(true); });
    {
        FileSizeLimit limit(fs::file_size(path) + 30);
        write(*logger, "torn");
    }
    write(*logger, "fifth");
    read = lines(decrypted(path, &report));
    ASSERT_EQ(read.size(), 7u) << report;
    EXPECT_EQ(read[4], "[UNREADABLE RECORD at line 6 - wrong password, corrupted or tampered]");
    EXPECT_TRUE(read[5].starts_with(gap)) << read[5];
    EXPECT_EQ(read[6], kLine + "fifth");
    EXPECT_EQ(logger->writeLoss().records, 3u);
}

// A full disk loses every record from then on: the console hears of it once,
// whoever watches the logger is told once with the reason, and the loss is
// counted, with its first and last time, and written into the file as soon
// as the file takes records again.
TEST_F(QVTProtectedFileLoggerTest, LostRecordsAreToldOnceAndCounted)
{
    ConsoleCapture console;
    auto logger = makeLogger();
    std::vector<std::string> told;
    logger->setWriteFailureHandler([&told](const std::string& reason) { told.push_back(reason); });
    write(*logger, "before");
    std::string path = logFiles().at(0);
    {
        FileSizeLimit fullDisk(fs::file_size(path));
        for (int i = 0; i < 163; ++i)
            write(*logger, "lost " + std::to_string(i), Date { kStamp.secondsSince1970 + i });
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("File too large"), std::string::npos) << told[0];
    EXPECT_EQ(console.count("QVTProtectedFileLogger could not write a record: "), 1u);
    QVTProtectedFileLogger::WriteLoss loss = logger->writeLoss();
    EXPECT_EQ(loss.records, 163u);
    EXPECT_EQ(loss.first, kStamp);
    EXPECT_EQ(loss.last, (Date { kStamp.secondsSince1970 + 162 }));
    EXPECT_EQ(loss.reason, told[0]);

    write(*logger, "after");
    std::string report;
    std::vector<std::string> read = lines(decrypted(path, &report));
    ASSERT_EQ(read.size(), 3u) << report;
    EXPECT_EQ(read[0], kLine + "before");
    EXPECT_TRUE(read[1].starts_with(kLine + "163 log record(s) from 2025/01/02 03:04:05:678 on could not be written here"))
        << read[1];
    EXPECT_EQ(read[2], kLine + "after");
    EXPECT_EQ(console.count("QVTProtectedFileLogger writes again after losing 163 record(s)"), 1u);

    // A later loss is counted too, but told no more.
    {
        FileSizeLimit fullDisk(fs::file_size(path));
        write(*logger, "lost again");
    }
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(logger->writeLoss().records, 164u);
}

// A log folder that cannot be made loses every record too.
TEST_F(QVTProtectedFileLoggerTest, AFolderThatCannotBeMadeLosesEveryRecordAndSaysSo)
{
    TemporaryFolder::write(folder_.path("occupied"), "a file where the folder should be");
    auto manager = std::make_shared<QVTLogFileManager>(folder_.path("occupied") + "/logs");
    auto logger = QVTProtectedFileLogger::create(manager, bytesOf(kPassword));
    std::vector<std::string> told;
    logger->setWriteFailureHandler([&told](const std::string& reason) { told.push_back(reason); });
    ConsoleCapture console;
    write(*logger, "one");
    write(*logger, "two");
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(logger->writeLoss().records, 2u);
    EXPECT_EQ(console.count("QVTProtectedFileLogger could not write a record: "), 1u);
}

// A logger with a new key takes over the files an earlier logger wrote: the
// same records, under its header and key alone, moved into its folder with
// their age and archived flag; anything it did not write stays as it is.
TEST_F(QVTProtectedFileLoggerTest, ANewKeyTakesOverTheFilesOfAnEarlierLogger)
{
    const std::string builtIn = "built-in password";
    auto startUp = makeLogger(builtIn);
    startUp->setMaximumFileSize(300);
    settle(*startUp);
    for (int i = 0; i < 4; ++i)
        write(*startUp, "start " + std::to_string(i));
    std::vector<std::string> written = logFiles();
    ASSERT_EQ(written.size(), 2u);
    for (const auto& path : written)
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(2));
    const auto olderAge = fs::last_write_time(written[1]);
    const std::string foreign = written[0] + ".copy";
    // A file of the same logger with a record of another key in it.
    TemporaryFolder::write(foreign, TemporaryFolder::read(written[1])
            + *QVTLogProtector::protectRecord("planted", *QVTLogProtector::keyMaterialForPasswordBytes(
                bytesOf("another"), *QVTLogProtector::saltFromHeaderLine(lines(TemporaryFolder::read(written[1]))[0])))
            + "\n");
    const std::string foreignBefore = TemporaryFolder::read(foreign);

    auto exam = makeLogger();
    const std::string examFolder = folder_.path("exam logs");
    fs::create_directories(examFolder);
    std::vector<std::string> moved;
    for (const auto& path : written) {
        auto result = exam->rekeyLogFileOf(*startUp, path, examFolder);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(*result, examFolder + "/" + fs::path(path).filename().string());
        EXPECT_FALSE(fs::exists(path));
        moved.push_back(*result);
    }
    EXPECT_FALSE(exam->rekeyLogFileOf(*startUp, foreign, std::nullopt));
    EXPECT_EQ(TemporaryFolder::read(foreign), foreignBefore);
    EXPECT_FALSE(exam->rekeyLogFileOf(*startUp, moved[0], std::nullopt)) << "no longer the start-up logger's";

    std::string text;
    for (auto path = moved.rbegin(); path != moved.rend(); ++path) {
        auto reading = runSubprocess({ "/usr/bin/python3", LORVANE_PROTECTED_LOG_SCRIPT, "decrypt", *path, kPassword });
        ASSERT_EQ(reading.exitCode, 0) << reading.output;
        for (const auto& line : lines(reading.output))
            text += nlohmann::json::parse(line).value("text", std::string("(unreadable)"));
        QVTLogDecryptionOutcome outcome;
        (void)QVTLogProtector::decryptedTextForLogFileAtPath(*path, bytesOf(builtIn), nullptr, &outcome);
        EXPECT_EQ(outcome.decryptedRecords, 0u) << "the old key reads nothing";
        EXPECT_EQ(lines(TemporaryFolder::read(*path))[0], lines(TemporaryFolder::read(moved[0]))[0]);
    }
    EXPECT_EQ(text, kLine + "start 0\n" + kLine + "start 1\n" + kLine + "start 2\n" + kLine + "start 3\n");
    // The file keeps its age (to the microsecond: dates are seconds in a double).
    EXPECT_LT(std::chrono::abs(fs::last_write_time(moved[1]) - olderAge), std::chrono::microseconds(1));
    EXPECT_TRUE(DDLogFileInfo(moved[1]).isArchived());
    EXPECT_EQ(fs::status(moved[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}
}
