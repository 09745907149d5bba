#include "logging/DDLogFileManagerDefault.h"

#include "ConsoleCapture.h"
#include "logging/core/DDLog.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "platform/runtime/ThreadQueue.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace lorvane {
namespace {

using testing::TemporaryFolder;
namespace fs = std::filesystem;

const std::string kApp = "org.tarnwick.Lorvane";

// Makes the file look `hours` older (its modification date, and with it its
// creation date, moves back).
void age(const std::string& path, int hours)
{
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(hours));
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

class DDLogFileManagerDefaultTest : public ::testing::Test {
protected:
    std::string logs() const { return folder_.path("state/logs"); }

    // Creates `count` log files, each an hour younger than the one before.
    std::vector<std::string> createFiles(int count, size_t bytesEach = 0)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            auto path = manager_->createNewLogFile();
            EXPECT_TRUE(path);
            TemporaryFolder::write(*path, std::string(bytesEach, 'x'));
            paths.push_back(*path);
        }
        for (size_t i = 0; i < paths.size(); ++i)
            age(paths[i], static_cast<int>(paths.size() - i));
        return paths;
    }

    std::vector<std::string> remaining() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(logs()))
            names.push_back(entry.path().filename().string());
        return sorted(names);
    }

    ScopedVirtualRuntime runtime_ { Date { 1735787045.0 } }; // 2025-01-02 03:04:05 UTC
    TemporaryFolder folder_ { "log-manager" };
    std::shared_ptr<DDLogFileManagerDefault> manager_ = std::make_shared<DDLogFileManagerDefault>(logs());
};

TEST_F(DDLogFileManagerDefaultTest, NamesFilesAfterTheApplicationAndTheUtcMinute)
{
    EXPECT_EQ(DDLogFileManagerDefault::applicationName(), kApp);
    EXPECT_EQ(manager_->newLogFileName(), kApp + " 2025-01-02 03-04.log");
    std::vector<std::string> expected = { kApp + " 2025-01-02 03-04.log", kApp + " 2025-01-02 03-04 2.log",
        kApp + " 2025-01-02 03-04 3.log" };
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(*manager_->createNewLogFile());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(paths[i], logs() + "/" + expected[i]);
}

// Logs keyed with the built-in password must not be readable by other users.
TEST_F(DDLogFileManagerDefaultTest, MakesAPrivateFolderAndPrivateFiles)
{
    auto path = manager_->createNewLogFile();
    ASSERT_TRUE(path);
    EXPECT_EQ(files::fileStatus(logs(), nullptr)->permissions, 0700u);
    EXPECT_EQ(files::fileStatus(*path, nullptr)->permissions, 0600u);
    EXPECT_EQ(files::fileStatus(*path, nullptr)->size, 0u);
}

TEST_F(DDLogFileManagerDefaultTest, RecognisesItsOwnNames)
{
    struct Case {
        std::string name;
        bool isLogFile;
    } kCases[] = {
        { kApp + " 2025-01-02 03-04.log", true },
        { kApp + " 2025-01-02 03-04 2.log", true },
        { kApp + " 2025-12-31 23-59 17.log", true },
        { kApp + " 2025-01-02 03-04", false },
        { kApp + " 2025-01-02 03-04.txt", false },
        { kApp + " 2025-01-02.log", false },
        { kApp + " 2025-13-02 03-04.log", false },
        { kApp + " 2025-01-02 03:04.log", false },
        { kApp + " 2025-01-02 03-04 2 x.log", false },
        { kApp + "2025-01-02 03-04  .log", false },
        { "other.app 2025-01-02 03-04.log", false },
        { "notes.log", false },
        { kApp + ".log", false },
        { "." + kApp + " 2025-01-02 03-04.log.archived", false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager_->isLogFile(c.name), c.isLogFile);
    }
}

TEST_F(DDLogFileManagerDefaultTest, ListsOnlyItsFilesNewestFirst)
{
    manager_->setMaximumNumberOfLogFiles(0);
    auto paths = createFiles(3);
    TemporaryFolder::write(logs() + "/notes.log", "not ours");
    fs::create_directory(logs() + "/" + kApp + " 2025-01-01 00-00.log");
    EXPECT_EQ(manager_->sortedLogFilePaths(), (std::vector<std::string> { paths[2], paths[1], paths[0] }));
    EXPECT_EQ(manager_->sortedLogFileNames().front(), fs::path(paths[2]).filename().string());
    EXPECT_EQ(sorted(manager_->unsortedLogFilePaths()), sorted(paths));
    EXPECT_EQ(manager_->unsortedLogFileInfos().size(), 3u);
}

TEST_F(DDLogFileManagerDefaultTest, KeepsAtMostTheMaximumNumberOfFiles)
{
    auto paths = createFiles(5);
    TemporaryFolder::write(logs() + "/notes.log", "not ours");
    age(paths[0], 10);
    auto newest = manager_->createNewLogFile();
    ASSERT_TRUE(newest);
    // Six files after the creation: the oldest went; the stranger stayed.
    std::vector<std::string> expected = { "notes.log" };
    for (size_t i = 1; i < paths.size(); ++i)
        expected.push_back(fs::path(paths[i]).filename().string());
    expected.push_back(fs::path(*newest).filename().string());
    EXPECT_EQ(remaining(), sorted(expected));
}

TEST_F(DDLogFileManagerDefaultTest, KeepsWithinTheDiskQuota)
{
    manager_->setMaximumNumberOfLogFiles(0);
    manager_->setLogFilesDiskQuota(1000);
    struct Case {
        const char* name;
        std::vector<size_t> sizes; // oldest first
        bool newestArchived;
        size_t kept; // the newest ones
    } kCases[] = {
        { "under the quota", { 300, 300, 300 }, false, 3 },
        { "at the quota", { 400, 300, 300 }, false, 3 },
        { "the oldest tips it over", { 401, 300, 300 }, false, 2 },
        { "the newest alone is too big", { 10, 10, 2000 }, false, 1 },
        { "too big and archived", { 10, 10, 2000 }, true, 0 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logs());
        std::vector<std::string> paths;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            auto path = manager_->createNewLogFile();
            ASSERT_TRUE(path);
            paths.push_back(*path);
        }
        for (size_t i = 0; i < paths.size(); ++i) {
            TemporaryFolder::write(paths[i], std::string(c.sizes[i], 'x'));
            age(paths[i], static_cast<int>(paths.size() - i));
        }
        if (c.newestArchived)
            DDLogFileInfo(paths.back()).setIsArchived(true);
        manager_->deleteOldLogFiles();
        std::vector<std::string> expected;
        for (size_t i = paths.size() - c.kept; i < paths.size(); ++i)
            expected.push_back(fs::path(paths[i]).filename().string());
        EXPECT_EQ(remaining(), sorted(expected));
    }
}

TEST_F(DDLogFileManagerDefaultTest, ChangingALimitDeletesSurplusFilesAtOnce)
{
    manager_->setMaximumNumberOfLogFiles(0);
    auto paths = createFiles(4, 100);
    manager_->setMaximumNumberOfLogFiles(2);
    DDLog::loggingQueue().sync([] {});
    EXPECT_EQ(remaining(), sorted({ fs::path(paths[2]).filename().string(), fs::path(paths[3]).filename().string() }));

    manager_->setLogFilesDiskQuota(150);
    DDLog::loggingQueue().sync([] {});
    EXPECT_EQ(remaining(), (std::vector<std::string> { fs::path(paths[3]).filename().string() }));
}

TEST_F(DDLogFileManagerDefaultTest, ReportsAFolderItCannotMake)
{
    testing::ConsoleCapture console;
    TemporaryFolder::write(folder_.path("state"), "a file where the folder should be");
    EXPECT_FALSE(manager_->createNewLogFile());
    EXPECT_EQ(console.count("DDFileLogManagerDefault: Error creating logsDirectory: "), 1u);
    EXPECT_EQ(console.count("DDLogFileManagerDefault: Error creating a log file: "), 1u);
    EXPECT_TRUE(manager_->sortedLogFilePaths().empty());
}

}
}
