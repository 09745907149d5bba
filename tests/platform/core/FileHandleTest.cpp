#include "platform/core/FileHandle.h"

#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lorvane {
namespace {

using testing::FileSizeLimit;
using testing::TemporaryFolder;

TEST(FileHandleTest, AppendsAtTheEndAndCountsTheOffset)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    TemporaryFolder::write(path, "first\n");
    Error error;
    auto handle = FileHandle::openForAppending(path, &error);
    ASSERT_TRUE(handle) << error.summary();
    EXPECT_EQ(handle->offset(), 6u);
    ASSERT_TRUE(handle->append("second\n", &error));
    EXPECT_EQ(handle->offset(), 13u);
    EXPECT_TRUE(handle->synchronize(&error));
    EXPECT_EQ(TemporaryFolder::read(path), "first\nsecond\n");
    EXPECT_TRUE(handle->isStillAtPath());

    EXPECT_FALSE(FileHandle::openForAppending(folder.path("none"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST(FileHandleTest, AFailedAppendIsTakenBackWhole)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    TemporaryFolder::write(path, "first\n");
    auto handle = FileHandle::openForAppending(path, nullptr);
    ASSERT_TRUE(handle);
    Error error;
    {
        FileSizeLimit limit(16); // room for 10 of the 20 bytes
        EXPECT_FALSE(handle->append("0123456789abcdefghi\n", &error));
    }
    EXPECT_EQ(error.code, EFBIG);
    EXPECT_FALSE(handle->hasPartialAppend());
    EXPECT_EQ(handle->offset(), 6u);
    EXPECT_EQ(TemporaryFolder::read(path), "first\n");

    ASSERT_TRUE(handle->append("second\n", &error));
    EXPECT_EQ(TemporaryFolder::read(path), "first\nsecond\n");
}

TEST(FileHandleTest, StrayBytesAreReportedWhenTheCutFails)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    TemporaryFolder::write(path, "first\n");
    auto handle = FileHandle::openForAppending(path, nullptr);
    ASSERT_TRUE(handle);
    handle->setTruncationFailsForTesting(true);
    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(handle->append("0123456789abcdefghi\n", nullptr));
    }
    EXPECT_TRUE(handle->hasPartialAppend());
    EXPECT_EQ(handle->offset(), 16u);
    EXPECT_EQ(TemporaryFolder::read(path), "first\n0123456789");
    ASSERT_TRUE(handle->append("\nsecond\n", nullptr));
    EXPECT_FALSE(handle->hasPartialAppend());
}

TEST(FileHandleTest, KnowsWhenItsFileWasTakenAway)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    struct Case {
        const char* name;
        void (*takeAway)(const std::string& path);
        uint64_t linkCount;
    } kCases[] = {
        { "deleted", [](const std::string& p) { std::remove(p.c_str()); }, 0 },
        { "moved", [](const std::string& p) { std::rename(p.c_str(), (p + ".moved").c_str()); }, 1 },
        { "replaced", [](const std::string& p) {
             TemporaryFolder::write(p + ".new", "other");
             std::rename((p + ".new").c_str(), p.c_str());
         }, 0 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder::write(path, "");
        auto handle = FileHandle::openForAppending(path, nullptr);
        ASSERT_TRUE(handle);
        EXPECT_TRUE(handle->hasName());
        c.takeAway(path);
        EXPECT_FALSE(handle->isStillAtPath());
        auto status = handle->status(nullptr);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->linkCount, c.linkCount);
        EXPECT_EQ(handle->hasName(), c.linkCount > 0);
        // Writing still works; the bytes go to the file that was taken away.
        EXPECT_TRUE(handle->append("x", nullptr));
    }
}

}
}
