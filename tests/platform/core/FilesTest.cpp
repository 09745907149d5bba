#include "platform/core/Files.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane {
namespace {

using testing::TemporaryFolder;

TEST(FilesTest, StatusOfAFile)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    TemporaryFolder::write(path, "12345");
    Error error;
    auto status = files::fileStatus(path, &error);
    ASSERT_TRUE(status) << error.summary();
    EXPECT_EQ(status->size, 5u);
    EXPECT_TRUE(status->isRegularFile);
    EXPECT_FALSE(status->isDirectory);
    EXPECT_EQ(status->linkCount, 1u);
    // ext4, the file system of the machines this runs on, records birth dates.
    ASSERT_TRUE(status->birthDate);
    EXPECT_LE(*status->birthDate, status->modificationDate);

    auto missing = files::fileStatus(folder.path("none"), &error);
    EXPECT_FALSE(missing);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.domain, kFileErrorDomain);
}

TEST(FilesTest, LinkStatusDescribesTheLinkItself)
{
    TemporaryFolder folder;
    std::string target = folder.path("target");
    TemporaryFolder::write(target, "12345");
    std::string link = folder.path("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto followed = files::fileStatus(link, nullptr);
    auto itself = files::linkStatus(link, nullptr);
    ASSERT_TRUE(followed && itself);
    EXPECT_TRUE(followed->isRegularFile);
    EXPECT_FALSE(followed->isSymbolicLink);
    EXPECT_TRUE(itself->isSymbolicLink);
    EXPECT_FALSE(itself->isRegularFile);
    EXPECT_EQ(itself->ownerUserID, ::geteuid());
    EXPECT_TRUE(files::isWritableFile(target));
    Error error;
    EXPECT_FALSE(files::linkStatus(folder.path("missing"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST(FilesTest, BirthDateCanBeSwitchedOffForTests)
{
    TemporaryFolder folder;
    TemporaryFolder::write(folder.path("a"), "");
    files::setBirthDateUnsupportedForTesting(true);
    auto status = files::fileStatus(folder.path("a"), nullptr);
    files::setBirthDateUnsupportedForTesting(false);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->birthDate);
}

TEST(FilesTest, ListsEntriesWithoutDots)
{
    TemporaryFolder folder;
    TemporaryFolder::write(folder.path("b"), "");
    TemporaryFolder::write(folder.path(".hidden"), "");
    ASSERT_EQ(::mkdir(folder.path("sub").c_str(), 0700), 0);
    auto names = files::listDirectory(folder.path(), nullptr);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string> { ".hidden", "b", "sub" }));
    Error error;
    EXPECT_FALSE(files::listDirectory(folder.path("none"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST(FilesTest, CreatesExclusivelyWithTheExactMode)
{
    TemporaryFolder folder;
    std::string path = folder.path("new.log");
    mode_t saved = ::umask(0077);
    Error error;
    EXPECT_TRUE(files::createFileExclusively(path, 0640, &error)) << error.summary();
    ::umask(saved);
    EXPECT_EQ(files::fileStatus(path, nullptr)->permissions, 0640u);
    EXPECT_FALSE(files::createFileExclusively(path, 0600, &error));
    EXPECT_EQ(error.code, EEXIST);
    // A dangling link counts as taken: nothing is created through it.
    ASSERT_EQ(::symlink(folder.path("target").c_str(), folder.path("link").c_str()), 0);
    EXPECT_FALSE(files::createFileExclusively(folder.path("link"), 0600, &error));
    EXPECT_FALSE(files::fileStatus(folder.path("target"), nullptr));
}

TEST(FilesTest, PrivateFolderIsMadeOrTakenOnlyWhenPrivate)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> prepare;
        int errorNumber; // 0: made or taken
    } const kCases[] = {
        { "made new", [](const std::string&) { }, 0 },
        { "an existing private folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, 0 },
        { "readable by others", [](const std::string& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
         },
            EPERM },
        { "a link to a private folder", [](const std::string& path) {
             std::string target = path + "-target";
             ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         },
            ENOTDIR },
        { "a file", [](const std::string& path) { TemporaryFolder::write(path, "x"); }, ENOTDIR },
    };
    int index = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.path("run" + std::to_string(index++));
        c.prepare(path);
        Error error;
        bool made = files::createPrivateDirectory(path, &error);
        EXPECT_EQ(made, c.errorNumber == 0) << error.summary();
        if (!made)
            EXPECT_EQ(error.code, c.errorNumber);
        else
            EXPECT_EQ(files::fileStatus(path, nullptr)->permissions, 0700u);
    }
}

TEST(FilesTest, RemovesAndMoves)
{
    TemporaryFolder folder;
    TemporaryFolder::write(folder.path("a"), "A");
    TemporaryFolder::write(folder.path("b"), "B");
    Error error;
    EXPECT_TRUE(files::moveFile(folder.path("a"), folder.path("b"), &error));
    EXPECT_EQ(TemporaryFolder::read(folder.path("b")), "A");
    EXPECT_FALSE(files::moveFile(folder.path("a"), folder.path("c"), &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_TRUE(files::removeFile(folder.path("b"), &error));
    EXPECT_FALSE(files::removeFile(folder.path("b"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST(FilesTest, SplitsPathsIntoFolderAndName)
{
    struct Case {
        std::string path;
        std::string folder;
        std::string name;
    } cases[] = {
        { "/a/b/c.plist", "/a/b", "c.plist" },
        { "/c", "/", "c" },
        { "c", ".", "c" },
        { "/a/b/", "/a/b", "" },
        { "a b/c d.log", "a b", "c d.log" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files::folderOf(c.path), c.folder);
        EXPECT_EQ(files::fileNameOf(c.path), c.name);
    }
}

TEST(FilesTest, SetsTheModificationDate)
{
    TemporaryFolder folder;
    std::string path = folder.path("a");
    TemporaryFolder::write(path, "A");
    Date earlier { 1735787045.25 };
    ASSERT_TRUE(files::setModificationDate(path, earlier, nullptr));
    auto status = files::fileStatus(path, nullptr);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->modificationDate, earlier);
    EXPECT_EQ(TemporaryFolder::read(path), "A");

    Error error;
    EXPECT_FALSE(files::setModificationDate(folder.path("missing"), earlier, &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST(FilesTest, ReadsTheHeadOfAFile)
{
    TemporaryFolder folder;
    TemporaryFolder::write(folder.path("a"), "0123456789");
    EXPECT_EQ(files::readFileHead(folder.path("a"), 4, nullptr), toData("0123"));
    EXPECT_EQ(files::readFileHead(folder.path("a"), 40, nullptr), toData("0123456789"));
    Error error;
    EXPECT_FALSE(files::readFileHead(folder.path(), 4, &error));
    EXPECT_EQ(error.code, EINVAL);
}

// A failed read tells the system's own reason, which callers show beside
// their own description; an error wrapping it finds it underneath.
TEST(FilesTest, AFailedReadCarriesTheSystemsReason)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    } const kCases[] = {
        { "missing", folder.path("missing.qvt"), "No such file or directory" },
        { "folder", folder.path(), "Invalid argument" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(files::readFile(c.path, 1024, &error));
        EXPECT_EQ(error.systemReason(), c.reason);
        Error wrapped = Error::make("lorvane.settings", 1, "Settings File Could Not Be Read");
        EXPECT_EQ(wrapped.systemReason(), "");
        wrapped.withUnderlying(error);
        EXPECT_EQ(wrapped.systemReason(), c.reason);
    }
}

TEST(FilesTest, ExtendedAttributes)
{
    TemporaryFolder folder;
    std::string path = folder.path("a");
    TemporaryFolder::write(path, "");
    const std::string name = "user.org.tarnwick.test";
    Error error;
    EXPECT_FALSE(files::extendedAttribute(path, name, &error));
    EXPECT_EQ(error.code, 0) << "an absent attribute is no failure";
    ASSERT_TRUE(files::setExtendedAttribute(path, name, {}, &error)) << error.summary();
    EXPECT_EQ(files::extendedAttribute(path, name, nullptr), Data());
    ASSERT_TRUE(files::setExtendedAttribute(path, name, toData("tag"), &error));
    EXPECT_EQ(files::extendedAttribute(path, name, nullptr), toData("tag"));
    EXPECT_TRUE(files::removeExtendedAttribute(path, name, &error));
    EXPECT_TRUE(files::removeExtendedAttribute(path, name, &error)) << "removing an absent attribute succeeds";
    EXPECT_FALSE(files::extendedAttribute(path, name, nullptr));

    // Names outside the user namespace are refused on Linux.
    EXPECT_FALSE(files::setExtendedAttribute(path, "org.tarnwick.test", {}, &error));
    EXPECT_TRUE(files::isUnsupported(error)) << error.summary();
}

TEST(FilesTest, ExtendedAttributesCanBeSwitchedOffForTests)
{
    TemporaryFolder folder;
    std::string path = folder.path("a");
    TemporaryFolder::write(path, "");
    files::setExtendedAttributesUnsupportedForTesting(true);
    Error error;
    EXPECT_FALSE(files::setExtendedAttribute(path, "user.x", {}, &error));
    bool unsupported = files::isUnsupported(error);
    files::setExtendedAttributesUnsupportedForTesting(false);
    EXPECT_TRUE(unsupported);
}

}
}
