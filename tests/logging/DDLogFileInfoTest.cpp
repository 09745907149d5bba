#include "logging/DDLogFileInfo.h"

#include "ConsoleCapture.h"
#include "logging/DDLogFileManagerDefault.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace lorvane {
namespace {

using testing::TemporaryFolder;
namespace fs = std::filesystem;

class DDLogFileInfoTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        files::setExtendedAttributesUnsupportedForTesting(false);
        files::setBirthDateUnsupportedForTesting(false);
    }

    std::string file(const std::string& name, const std::string& contents = "")
    {
        std::string path = folder_.path(name);
        TemporaryFolder::write(path, contents);
        return path;
    }

    TemporaryFolder folder_ { "log-file-info" };
};

TEST_F(DDLogFileInfoTest, NameSizeAndDates)
{
    DDLogFileInfo info(file("a b.log", "12345"));
    EXPECT_EQ(info.fileName(), "a b.log");
    EXPECT_EQ(info.fileSize(), 5u);
    EXPECT_GT(info.creationDate().secondsSince1970, 0);
    EXPECT_EQ(info == DDLogFileInfo(folder_.path("a b.log")), true);

    // A cached empty size counts as not read; other attributes stay cached until reset().
    DDLogFileInfo empty(file("empty.log"));
    EXPECT_EQ(empty.fileSize(), 0u);
    TemporaryFolder::write(empty.filePath(), "grown");
    EXPECT_EQ(empty.fileSize(), 5u);
    TemporaryFolder::write(empty.filePath(), "grown more");
    EXPECT_EQ(empty.fileSize(), 5u);
    empty.reset();
    EXPECT_EQ(empty.fileSize(), 10u);

    DDLogFileInfo gone(folder_.path("gone.log"));
    EXPECT_FALSE(gone.fileAttributes());
    EXPECT_EQ(gone.fileSize(), 0u);
    EXPECT_NE(gone.description().find("fileName: gone.log, fileAttributes: , creationDate: ,"), std::string::npos)
        << gone.description();
}

// A file rewritten by an atomic replace keeps its place among the logs when its
// modification date is carried over: the earlier date counts.
TEST_F(DDLogFileInfoTest, CreationDateIsTheEarlierOfBirthAndModification)
{
    std::string path = file("a.log");
    auto old = fs::last_write_time(path) - std::chrono::hours(48);
    fs::last_write_time(path, old);
    DDLogFileInfo info(path);
    auto status = files::fileStatus(path, nullptr);
    ASSERT_TRUE(status->birthDate);
    EXPECT_LT(status->modificationDate, *status->birthDate);
    EXPECT_EQ(info.creationDate(), status->modificationDate);
}

// Where the file system records no birth date, the date noted at creation
// counts, not the modification date, which every write moves.
TEST_F(DDLogFileInfoTest, WithoutBirthDatesTheNotedCreationDateCounts)
{
    ScopedVirtualRuntime runtime(Date { 1735787045.0 });
    files::setBirthDateUnsupportedForTesting(true);
    auto manager = std::make_shared<DDLogFileManagerDefault>(folder_.path("logs"));
    auto path = manager->createNewLogFile();
    ASSERT_TRUE(path);
    TemporaryFolder::write(*path, "written later");
    EXPECT_EQ(DDLogFileInfo(*path).creationDate().secondsSince1970, 1735787045.0);
    runtime->advanceBy(std::chrono::hours(25));
    EXPECT_NEAR(DDLogFileInfo(*path).age(), 25 * 3600.0, 0.001);

    // A file it did not make: the modification date.
    std::string other = file("other.log");
    EXPECT_EQ(DDLogFileInfo(other).creationDate(), files::fileStatus(other, nullptr)->modificationDate);
}

TEST_F(DDLogFileInfoTest, ArchivedFlagIsAnExtendedAttribute)
{
    DDLogFileInfo info(file("a.log"));
    EXPECT_FALSE(info.isArchived());
    info.setIsArchived(true);
    EXPECT_TRUE(info.isArchived());
    EXPECT_EQ(files::extendedAttribute(info.filePath(), "user.org.tarnwick.log.archived", nullptr), Data());
    info.setIsArchived(true);
    info.setIsArchived(false);
    EXPECT_FALSE(info.isArchived());
    info.setIsArchived(false);
    EXPECT_FALSE(fs::exists(DDLogFileInfo::archivedMarkerPath(info.filePath())));
}

TEST_F(DDLogFileInfoTest, WithoutExtendedAttributesASideFileKeepsTheFlag)
{
    testing::ConsoleCapture console;
    files::setExtendedAttributesUnsupportedForTesting(true);
    DDLogFileInfo info(file("a b.log"));
    std::string marker = folder_.path(".a b.log.archived");
    EXPECT_EQ(DDLogFileInfo::archivedMarkerPath(info.filePath()), marker);
    EXPECT_FALSE(info.isArchived());
    info.setIsArchived(true);
    EXPECT_TRUE(info.isArchived());
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(DDLogFileInfo(info.filePath()).isArchived()) << "a new record of the same file sees it";

    // Renaming takes the side file along.
    ASSERT_TRUE(info.renameFile("c.log"));
    EXPECT_TRUE(info.isArchived());
    EXPECT_FALSE(fs::exists(marker));

    info.setIsArchived(false);
    EXPECT_FALSE(info.isArchived());
    EXPECT_FALSE(fs::exists(folder_.path(".c.log.archived")));
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(DDLogFileInfoTest, ArchivingAFileThatIsGoneIsReported)
{
    testing::ConsoleCapture console;
    DDLogFileInfo info(folder_.path("gone.log"));
    info.setIsArchived(true);
    EXPECT_EQ(console.count("DDLogFileInfo: setxattr(user.org.tarnwick.log.archived, gone.log): error = "), 1u);
    EXPECT_FALSE(info.isArchived());
}

TEST_F(DDLogFileInfoTest, RenamingReplacesATargetAndKeepsThePathOnFailure)
{
    testing::ConsoleCapture console;
    DDLogFileInfo info(file("a.log", "A"));
    file("b.log", "B");
    ASSERT_TRUE(info.renameFile("b.log"));
    EXPECT_EQ(info.filePath(), folder_.path("b.log"));
    EXPECT_EQ(TemporaryFolder::read(info.filePath()), "A");
    EXPECT_FALSE(fs::exists(folder_.path("a.log")));
    EXPECT_TRUE(info.renameFile("b.log")) << "the same name changes nothing";

    // A target that cannot be replaced: the record still names the file that exists.
    fs::create_directory(folder_.path("folder.log"));
    TemporaryFolder::write(folder_.path("folder.log/inside"), "");
    EXPECT_FALSE(info.renameFile("folder.log"));
    EXPECT_EQ(info.filePath(), folder_.path("b.log"));
    EXPECT_EQ(console.count("DDLogFileInfo: Error deleting archive (b.log): "), 1u);

    // A file that went away cannot be moved: the path stays.
    fs::remove(info.filePath());
    EXPECT_FALSE(info.renameFile("c.log"));
    EXPECT_EQ(info.filePath(), folder_.path("b.log"));
    EXPECT_EQ(console.count("DDLogFileInfo: Error renaming file (b.log): "), 1u);
}

TEST_F(DDLogFileInfoTest, OrdersNewestFirst)
{
    DDLogFileInfo older(file("older.log"));
    DDLogFileInfo newer(file("newer.log"));
    fs::last_write_time(older.filePath(), fs::last_write_time(older.filePath()) - std::chrono::hours(1));
    EXPECT_TRUE(DDLogFileInfo::reverseCompareByCreationDate(newer, older));
    EXPECT_FALSE(DDLogFileInfo::reverseCompareByCreationDate(older, newer));
    EXPECT_TRUE(DDLogFileInfo::reverseCompareByModificationDate(newer, older));
}

}
}
