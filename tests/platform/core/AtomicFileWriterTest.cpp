#include "platform/core/AtomicFileWriter.h"

#include "platform/core/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "atomic-writer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        // Give back write permission a test may have taken, then clean up.
        std::error_code ignored;
        for (auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    static std::string contents(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // Names in the folder other than the ones given: leftover temporary files.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static uint32_t modeOf(const std::string& path)
    {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    }

    static bool runningAsRoot() { return ::geteuid() == 0; }

    fs::path folder_;
};

TEST_F(FileTest, TargetAppearsOnlyAtCommit)
{
    std::string target = path("settings.plist");
    Error error;
    auto writer = AtomicFileWriter::create(target, 0600, &error);
    ASSERT_TRUE(writer) << error.summary();
    ASSERT_TRUE(writer->write(std::string_view("first "), &error));
    ASSERT_TRUE(writer->write(toData("second"), &error));
    EXPECT_FALSE(fs::exists(target));
    // The temporary file lies beside the target, hidden, with the final mode.
    std::string temporary = writer->temporaryPathForTesting();
    EXPECT_EQ(fs::path(temporary).parent_path(), folder_);
    EXPECT_EQ(fs::path(temporary).filename().string().rfind(".settings.plist.", 0), 0u);
    EXPECT_EQ(modeOf(temporary), 0600u);

    ASSERT_TRUE(writer->commit(&error)) << error.summary();
    EXPECT_EQ(contents(target), "first second");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(entries(), std::vector<std::string> { "settings.plist" });
}

TEST_F(FileTest, ModeIsTakenExactly)
{
    mode_t old = ::umask(077);
    std::string target = path("public.txt");
    Error error;
    EXPECT_TRUE(AtomicFileWriter::writeFile(target, toData("x"), 0644, &error)) << error.summary();
    ::umask(old);
    EXPECT_EQ(modeOf(target), 0644u);
}

TEST_F(FileTest, ReplacesOldContentsWhole)
{
    std::string target = path("keys");
    put(target, "old contents that are longer");
    Error error;
    ASSERT_TRUE(AtomicFileWriter::writeFile(target, toData("new"), 0600, &error)) << error.summary();
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(entries(), std::vector<std::string> { "keys" });
}

TEST_F(FileTest, CancelAndDestructionLeaveNothing)
{
    std::string target = path("log");
    {
        Error error;
        auto writer = AtomicFileWriter::create(target, 0600, &error);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(std::string_view("abandoned"), &error));
        writer->cancel();
        writer->cancel();
        EXPECT_FALSE(writer->commit(&error));
        EXPECT_EQ(error.domain, kFileErrorDomain);
    }
    {
        auto writer = AtomicFileWriter::create(target, 0600, nullptr);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(std::string_view("dropped"), nullptr));
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(entries().empty());
}

// A failure at any step leaves the old contents and no temporary file.
TEST_F(FileTest, FailureAtAnyStepKeepsTheOldContents)
{
    struct Case {
        const char* name;
        AtomicFileWriter::StepForTesting step;
    } const kCases[] = {
        { "write", AtomicFileWriter::StepForTesting::Write },
        { "sync", AtomicFileWriter::StepForTesting::Sync },
        { "rename", AtomicFileWriter::StepForTesting::Rename },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string target = path("settings");
        put(target, "old");
        Error error;
        auto writer = AtomicFileWriter::create(target, 0600, &error);
        ASSERT_TRUE(writer);
        writer->failAtForTesting(c.step);
        bool written = writer->write(std::string_view("new"), &error);
        bool committed = written && writer->commit(&error);
        EXPECT_FALSE(committed);
        EXPECT_EQ(error.domain, kFileErrorDomain);
        EXPECT_EQ(error.code, EIO);
        EXPECT_NE(error.failureReason.find(target), std::string::npos);
        EXPECT_EQ(error.systemReason(), "Input/output error");
        EXPECT_EQ(contents(target), "old");
        EXPECT_EQ(entries(), std::vector<std::string> { "settings" });
        // Nothing more goes through a failed writer.
        EXPECT_FALSE(writer->write(std::string_view("more"), &error));
    }
}

TEST_F(FileTest, RenameOntoAFolderFailsCleanly)
{
    std::string target = path("occupied");
    fs::create_directory(target);
    put(target + "/inside", "kept");
    Error error;
    EXPECT_FALSE(AtomicFileWriter::writeFile(target, toData("x"), 0600, &error));
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_EQ(error.descriptionWithSystemReason(), "Could not replace the file. Is a directory.");
    EXPECT_EQ(contents(target + "/inside"), "kept");
    EXPECT_EQ(entries(), std::vector<std::string> { "occupied" });
}

TEST_F(FileTest, UnwritableOrMissingFolderFails)
{
    Error error;
    EXPECT_FALSE(AtomicFileWriter::create(path("missing/file"), 0600, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(AtomicFileWriter::create(path("trailing/"), 0600, &error));
    EXPECT_EQ(error.code, EINVAL);

    // A folder that takes no new files, even from root.
    EXPECT_FALSE(AtomicFileWriter::create("/proc/self/lorvane-test", 0600, &error));
    EXPECT_EQ(error.domain, kFileErrorDomain);
    EXPECT_NE(error.code, 0);

}

TEST_F(FileTest, FolderWithoutWritePermissionFails)
{
    if (runningAsRoot())
        GTEST_SKIP() << "root writes into folders without write permission";
    Error error;
    std::string locked = path("locked");
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(AtomicFileWriter::create(locked + "/file", 0600, &error));
    EXPECT_EQ(error.code, EACCES);
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(FileTest, SymlinkAtTheTargetIsReplacedNotFollowed)
{
    std::string elsewhere = path("elsewhere");
    put(elsewhere, "not to be touched");
    std::string target = path("link");
    fs::create_symlink(elsewhere, target);
    Error error;
    ASSERT_TRUE(AtomicFileWriter::writeFile(target, toData("new"), 0600, &error)) << error.summary();
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(contents(elsewhere), "not to be touched");
}

TEST_F(FileTest, ReadFileWithCap)
{
    std::string file = path("data");
    put(file, "0123456789");
    Error error;
    EXPECT_EQ(files::readFile(file, 10, &error), toData("0123456789"));
    EXPECT_FALSE(files::readFile(file, 9, &error).has_value());
    EXPECT_EQ(error.code, EFBIG);

    std::string empty = path("empty");
    put(empty, "");
    EXPECT_EQ(files::readFile(empty, 0, &error), Data {});

    EXPECT_FALSE(files::readFile(path("absent"), 100, &error).has_value());
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.domain, kFileErrorDomain);

    EXPECT_FALSE(files::readFile(folder_.string(), 100, &error).has_value());
    EXPECT_EQ(error.code, EINVAL);

    // A FIFO without a writer must not block the reader.
    std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(files::readFile(fifo, 100, &error).has_value());
    EXPECT_EQ(error.code, EINVAL);
}

TEST_F(FileTest, CreateDirectoriesMakesTheChainWithTheMode)
{
    std::string deep = path("a/b/c");
    Error error;
    ASSERT_TRUE(files::createDirectories(deep, 0700, &error)) << error.summary();
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(modeOf(path("a")), 0700u);
    EXPECT_EQ(modeOf(path("a/b")), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    // Existing folders keep their mode; repeating is fine; trailing slashes too.
    fs::permissions(path("a"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(files::createDirectories(path("a/b/c/d/"), 0700, &error)) << error.summary();
    EXPECT_EQ(modeOf(path("a")), 0750u);
    EXPECT_EQ(modeOf(path("a/b/c/d")), 0700u);
    EXPECT_TRUE(files::createDirectories(deep, 0700, &error));

    put(path("plain"), "x");
    EXPECT_FALSE(files::createDirectories(path("plain/sub"), 0700, &error));
    EXPECT_EQ(error.code, ENOTDIR);
    EXPECT_FALSE(files::createDirectories("", 0700, &error));
}

}
}
