#include "logging/QVTLogFileManager.h"

#include "logging/core/DDLog.h"
#include "platform/runtime/ThreadQueue.h"

#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::TemporaryFolder;

const std::string kApp = "org.tarnwick.Lorvane";

// The tests run with TZ=UTC, so local time is UTC here.
class QVTLogFileManagerTest : public ::testing::Test {
protected:
    ScopedVirtualRuntime runtime_ { Date { 1735787045.678 } }; // 2025-01-02 03:04:05.678
    TemporaryFolder folder_ { "qvt-log-manager" };
    std::shared_ptr<QVTLogFileManager> manager_ = std::make_shared<QVTLogFileManager>(folder_.path("logs"));
};

TEST_F(QVTLogFileManagerTest, NamesFilesToTheSecond)
{
    EXPECT_EQ(manager_->newLogFileName(), kApp + " 2025-01-02 03-04-05.log");
    EXPECT_EQ(*manager_->createNewLogFile(), folder_.path("logs/" + kApp + " 2025-01-02 03-04-05.log"));
    EXPECT_EQ(*manager_->createNewLogFile(), folder_.path("logs/" + kApp + " 2025-01-02 03-04-05 2.log"));
    EXPECT_EQ(manager_->sortedLogFileNames().size(), 2u);
}

TEST_F(QVTLogFileManagerTest, RecognisesItsOwnNamesAndThoseOfTheBaseClass)
{
    struct Case {
        std::string name;
        bool recognised;
    } cases[] = {
        { kApp + " 2025-01-02 03-04-05.log", true },
        { kApp + " 2025-01-02 03-04-05 2.log", true },
        { kApp + " 2025-01-02 03-04.log", true }, // the base class's name
        { kApp + " 2025-01-02 03-04 7.log", true },
        { kApp + " 2025-02-30 03-04-05.log", false }, // no such day
        { kApp + " 2025-01-02 03-04-05 2 3.log", false },
        { kApp + " 2025-01-02.log", false },
        { kApp + " .log", false },
        { kApp + "  2025-01-02 03-04-05.log", false },
        { kApp + " 2025-01-02 03-04-05.txt", false },
        { kApp + "2025-01-02 03-04-05.log", false },
        { "other.app 2025-01-02 03-04-05.log", false },
        { kApp + " notes.log", false },
        { "notes.log", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager_->isLogFile(c.name), c.recognised);
    }
}

// A pruned log takes its session record along, and a name taken again in the
// same second starts without an earlier session's record.
TEST_F(QVTLogFileManagerTest, SessionRecordsGoWithTheirLogs)
{
    manager_->setMaximumNumberOfLogFiles(1);
    DDLog::loggingQueue().sync([] {}); // the pruning a limit change queues
    std::string first = *manager_->createNewLogFile();
    TemporaryFolder::write(first + ".sessionmeta", R"({"tenantAlias":"t","assessmentUid":"1"})");
    runtime_->advanceBy(std::chrono::milliseconds(100));
    std::string second = *manager_->createNewLogFile();
    EXPECT_EQ(second, folder_.path("logs/" + kApp + " 2025-01-02 03-04-05 2.log"));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(first + ".sessionmeta"));

    // A record whose log went without it (a crash between the two removals).
    TemporaryFolder::write(first + ".sessionmeta", R"({"tenantAlias":"t","assessmentUid":"1"})");
    runtime_->advanceBy(std::chrono::milliseconds(100));
    EXPECT_EQ(*manager_->createNewLogFile(), first);
    EXPECT_FALSE(std::filesystem::exists(first + ".sessionmeta"));
}

}
}
