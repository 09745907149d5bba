#pragma once

#include "global/MyGlobals.h"
#include "logging/core/ConsoleLog.h"
#include "logging/core/DDAbstractLogger.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogFormatter.h"
#include "logging/core/DDLogMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lorvane::testing_support {

// Keeps every message (and the add, remove and flush calls) it receives, in
// order. Any thread may read; waitForCount blocks until enough have arrived.
class RecordingLogger : public DDAbstractLogger {
public:
    explicit RecordingLogger(std::string name = "test.recording")
        : DDAbstractLogger(std::move(name))
    {
    }

    void logMessage(const DDLogMessage& message) override
    {
        EXPECT_TRUE(isOnInternalLoggerQueue());
        std::string text = message.logMsg();
        if (formatter()) {
            auto formatted = formatter()->formatLogMessage(message);
            if (!formatted)
                return;
            text = *formatted;
        }
        if (onMessage)
            onMessage(message);
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        texts_.push_back(text);
        events_.push_back(text);
        changed_.notify_all();
    }
    void didAddLogger() override { record("didAddLogger"); }
    void willRemoveLogger() override { record("willRemoveLogger"); }
    void flush() override
    {
        std::lock_guard lock(mutex_);
        ++flushes_;
        events_.push_back("flush");
    }

    std::vector<std::string> texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<DDLogMessage> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t count() const
    {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }
    int flushes() const
    {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    void waitForEvent(const std::string& event) const
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }

    // Runs on the logger queue before each message is recorded.
    std::function<void(const DDLogMessage&)> onMessage;

private:
    void record(const std::string& event)
    {
        EXPECT_TRUE(isOnInternalLoggerQueue());
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<DDLogMessage> messages_;
    std::vector<std::string> texts_;
    std::vector<std::string> events_;
    int flushes_ = 0;
};

// A gate that threads wait at until it is opened.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Returns once at least one thread waits at the gate.
    void waitForArrival()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Gives each test a logging core with no logger registered, the initial log
// mask and a console that is captured instead of written.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
        ConsoleLog::setCaptureForTesting([this](const std::string& line) {
            std::lock_guard lock(consoleMutex_);
            console_.push_back(line);
        });
    }
    void TearDown() override
    {
        DDLog::resetForTesting();
        ConsoleLog::setCaptureForTesting(nullptr);
        MyGlobals::sharedMyGlobals().resetForTesting();
    }

    std::vector<std::string> console()
    {
        std::lock_guard lock(consoleMutex_);
        return console_;
    }

    // Registers a logger that no test looks at, so that messages no longer go
    // to the console, and takes it off again.
    void leaveConsoleMode()
    {
        auto logger = std::make_shared<RecordingLogger>();
        DDLog::addLogger(logger);
        DDLog::removeLogger(logger);
        DDLog::flushLog();
    }

private:
    std::mutex consoleMutex_;
    std::vector<std::string> console_;
};

}
