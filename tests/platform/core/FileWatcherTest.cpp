#include "platform/core/FileWatcher.h"

#include "platform/core/FileHandle.h"
#include "support/CallCounter.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace lorvane {
namespace {

using testing::CallCounter;
using testing::TemporaryFolder;

TEST(FileWatcherTest, ReportsDeletionMoveAndAttributeChanges)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
    } kCases[] = {
        // The file stays open meanwhile: only its link count changes.
        { "deleted while open", [](const std::string& p) { std::remove(p.c_str()); } },
        { "moved", [](const std::string& p) { std::rename(p.c_str(), (p + ".moved").c_str()); } },
        { "attributes", [](const std::string& p) { ::chmod(p.c_str(), 0644); } },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder::write(path, "");
        auto handle = FileHandle::openForAppending(path, nullptr);
        CallCounter calls;
        Error error;
        auto watcher = FileWatcher::create(path, [&] { calls.add(); }, &error);
        ASSERT_TRUE(watcher) << error.summary();
        c.change(path);
        EXPECT_TRUE(calls.waitForMoreThan(0));
    }
}

TEST(FileWatcherTest, AWatcherMayBeDestroyedInItsOwnHandler)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    TemporaryFolder::write(path, "");
    CallCounter calls;
    std::unique_ptr<FileWatcher> watcher;
    std::mutex mutex;
    {
        std::lock_guard lock(mutex);
        watcher = FileWatcher::create(path, [&] {
            std::lock_guard lock(mutex);
            watcher.reset();
            calls.add();
        }, nullptr);
    }
    ASSERT_TRUE(watcher);
    ::chmod(path.c_str(), 0644);
    EXPECT_TRUE(calls.waitForMoreThan(0));
    std::lock_guard lock(mutex);
    EXPECT_EQ(watcher, nullptr);
}

TEST(FileWatcherTest, NothingIsReportedAfterTheWatcherIsGone)
{
    TemporaryFolder folder;
    std::string path = folder.path("a.log");
    TemporaryFolder::write(path, "");
    CallCounter calls;
    auto watcher = FileWatcher::create(path, [&] { calls.add(); }, nullptr);
    ASSERT_TRUE(watcher);
    watcher.reset();
    std::remove(path.c_str());
    EXPECT_EQ(calls.count(), 0);

    Error error;
    EXPECT_FALSE(FileWatcher::create(folder.path("none"), [] {}, &error));
    EXPECT_EQ(error.code, ENOENT);
}

}
}
