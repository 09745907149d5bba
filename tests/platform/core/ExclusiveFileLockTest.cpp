#include "platform/core/ExclusiveFileLock.h"

#include "platform/core/Files.h"
#include "support/Subprocess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace lorvane {
namespace {

using testing::TemporaryFolder;

TEST(ExclusiveFileLockTest, OneHolderAtATime)
{
    TemporaryFolder folder("exclusive-lock");
    const std::string path = folder.path("store.lock");
    Error error;
    auto lock = ExclusiveFileLock::tryLock(path, &error);
    ASSERT_TRUE(lock) << error.summary();
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Another open of the file, here or in another process, is refused.
    EXPECT_FALSE(ExclusiveFileLock::tryLock(path, &error));
    EXPECT_EQ(error.domain, kFileErrorDomain);
    EXPECT_EQ(error.code, EWOULDBLOCK);
    auto other = testing::runSubprocess({ "flock", "--nonblock", "--exclusive", path, "true" });
    EXPECT_EQ(other.exitCode, 1) << other.output;

    lock.reset();
    EXPECT_EQ(testing::runSubprocess({ "flock", "--nonblock", "--exclusive", path, "true" }).exitCode, 0);
    EXPECT_TRUE(ExclusiveFileLock::tryLock(path, &error));
}

// A program the holder starts gets no descriptor of the lock file, so it
// cannot keep the lock after the holder ends.
TEST(ExclusiveFileLockTest, ProgramsTheHolderStartsDoNotInheritIt)
{
    TemporaryFolder folder("exclusive-lock");
    const std::string path = folder.path("store.lock");
    auto lock = ExclusiveFileLock::tryLock(path, nullptr);
    ASSERT_TRUE(lock);
    auto listing = testing::runSubprocess({ "/bin/sh", "-c", "ls -l /proc/$$/fd" });
    ASSERT_EQ(listing.exitCode, 0);
    EXPECT_EQ(listing.output.find(path), std::string::npos) << listing.output;
}

TEST(ExclusiveFileLockTest, AFolderThatIsMissingIsAnError)
{
    TemporaryFolder folder("exclusive-lock");
    Error error;
    EXPECT_FALSE(ExclusiveFileLock::tryLock(folder.path("missing/store.lock"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

}
}
