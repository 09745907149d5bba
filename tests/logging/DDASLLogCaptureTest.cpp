#include "logging/DDASLLogCapture.h"

#include "FileLoggerTestSupport.h"
#include "global/MyGlobals.h"
#include "logging/core/DDLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/Subprocess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

using testing::TemporaryFolder;
using testing::waitUntil;
using testing_support::RecordingLogger;

constexpr double kStart = 1797000000; // the capture's start time

struct JournalEntry {
    int64_t pid;
    double time;
    int priority;
    std::string message;
};

// Journal files made by Debian's systemd-journal-remote from entries in the
// journal export format, as journald would have kept them.
class DDASLLogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().setLogLevel(31);
        DDLog::addLogger(logger_);
        DDASLLogCapture::setCaptureLogLevel(31);
        DDASLLogCapture::setJournalDirectoryForTesting(folder_.path("journal"));
        std::filesystem::create_directories(folder_.path("journal"));
    }
    void TearDown() override
    {
        DDASLLogCapture::stop();
        DDASLLogCapture::setJournalDirectoryForTesting(std::nullopt);
        DDASLLogCapture::setCaptureLogLevel(31);
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
    }

    void writeJournal(const std::string& name, const std::vector<JournalEntry>& entries)
    {
        std::string text;
        for (const auto& entry : entries) {
            text += "__REALTIME_TIMESTAMP=" + std::to_string(static_cast<int64_t>(std::llround(entry.time * 1e6))) + "\n";
            text += "__MONOTONIC_TIMESTAMP=" + std::to_string(++monotonic_) + "\n";
            text += "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
            text += "_PID=" + std::to_string(entry.pid) + "\n";
            text += "PRIORITY=" + std::to_string(entry.priority) + "\n";
            text += "SYSLOG_IDENTIFIER=lorvane\n";
            text += "MESSAGE=" + entry.message + "\n\n";
        }
        std::string exported = folder_.path(name + ".export");
        TemporaryFolder::write(exported, text);
        auto run = testing::runSubprocess({ "/lib/systemd/systemd-journal-remote",
            "--output=" + folder_.path("journal/" + name + ".journal"), exported });
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }

    std::vector<DDLogMessage> waitForMessages(size_t count)
    {
        EXPECT_TRUE(waitUntil([&] { return logger_->count() >= count; })) << logger_->count();
        DDLog::flushLog();
        return logger_->messages();
    }

    size_t countLogged(const std::string& text)
    {
        DDLog::flushLog();
        size_t count = 0;
        for (const auto& line : logger_->texts())
            count += line.find(text) != std::string::npos;
        return count;
    }

    ScopedVirtualRuntime runtime_ { Date { kStart } };
    TemporaryFolder folder_ { "asl-log-capture" };
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    int64_t monotonic_ = 1000;
    const int64_t self_ = ::getpid();
};

// The process's own entries from the start time on, each with its text, its
// time, the flag of its priority and the capture's file, then the entries
// that come later.
TEST_F(DDASLLogCaptureTest, HandsTheProcesssOwnEntriesToTheLoggers)
{
    std::vector<JournalEntry> entries = {
        { self_, kStart - 5, 3, "before the start" },
        { self_ + 1, kStart + 0.5, 3, "another process" },
    };
    for (int priority = 0; priority <= 7; ++priority)
        entries.push_back({ self_, kStart + 1 + priority + 0.25, priority, "priority " + std::to_string(priority) });
    writeJournal("first", entries);

    DDASLLogCapture::start();
    ASSERT_TRUE(DDASLLogCapture::isRunning());
    auto messages = waitForMessages(8);
    const uint64_t kFlags[] = { MyGlobals::kLogFlagError, MyGlobals::kLogFlagError, MyGlobals::kLogFlagError,
        MyGlobals::kLogFlagWarning, MyGlobals::kLogFlagInfo, MyGlobals::kLogFlagDebug, MyGlobals::kLogFlagVerbose,
        MyGlobals::kLogFlagVerbose };
    ASSERT_EQ(messages.size(), 8u);
    for (int priority = 0; priority <= 7; ++priority) {
        SCOPED_TRACE(priority);
        const DDLogMessage& message = messages[static_cast<size_t>(priority)];
        EXPECT_EQ(message.logMsg(), "priority " + std::to_string(priority));
        EXPECT_EQ(message.logFlag(), kFlags[priority]);
        EXPECT_EQ(message.logLevel(), 31u);
        EXPECT_EQ(message.fileName(), "DDASLLogCapture");
        EXPECT_NEAR(message.timestamp().secondsSince1970, kStart + 1 + priority + 0.25, 1e-6);
    }

    writeJournal("second", { { self_, kStart + 20, 4, "later" } });
    messages = waitForMessages(9);
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages.back().logMsg(), "later");

    DDASLLogCapture::stop();
    EXPECT_FALSE(DDASLLogCapture::isRunning());
}

TEST_F(DDASLLogCaptureTest, OnlyTheFlagsOfTheCaptureLevelAreLogged)
{
    DDASLLogCapture::setCaptureLogLevel(MyGlobals::kLogFlagError | MyGlobals::kLogFlagInfo);
    std::vector<JournalEntry> entries;
    for (int priority = 0; priority <= 7; ++priority)
        entries.push_back({ self_, kStart + 1 + priority, priority, "priority " + std::to_string(priority) });
    entries.push_back({ self_, kStart + 10, 4, "last" });
    writeJournal("levels", entries);

    DDASLLogCapture::start();
    auto messages = waitForMessages(5);
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        texts.push_back(message.logMsg());
        EXPECT_EQ(message.logLevel(), MyGlobals::kLogFlagError | MyGlobals::kLogFlagInfo);
    }
    EXPECT_EQ(texts, (std::vector<std::string> { "priority 0", "priority 1", "priority 2", "priority 4", "last" }));
}

// Without a journal to read the capture says so once and stays off.
TEST_F(DDASLLogCaptureTest, AnUnreadableJournalIsReportedOnceAndTheCaptureStaysOff)
{
    DDASLLogCapture::start();
    EXPECT_FALSE(DDASLLogCapture::isRunning());
    DDASLLogCapture::start();
    EXPECT_FALSE(DDASLLogCapture::isRunning());
    EXPECT_EQ(countLogged("System log capture is off: the journal cannot be read"), 1u);

    DDASLLogCapture::setJournalDirectoryForTesting(folder_.path("missing"));
    DDASLLogCapture::start();
    EXPECT_FALSE(DDASLLogCapture::isRunning());
    EXPECT_EQ(countLogged("System log capture is off: the journal cannot be read"), 2u);
}

}
}
