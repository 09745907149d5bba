#pragma once

#include "logging/DDLogFileManager.h"
#include "logging/core/DDAbstractLogger.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

class FileHandle;
class FileWatcher;
class Timer;

// A logger that appends each message as one line of text to the current log
// file of a log folder (owned by a DDLogFileManager), and rolls to a new file
// when the current one reaches maximumFileSize() bytes (default 1 MiB),
// reaches rollingFrequency() seconds of age (default 24 hours; a timer rolls it
// even when no message comes), or is deleted or moved away from outside.
// Rolling closes the file and marks it archived; the next message opens the
// next file. Its formatter is a DDLogFileFormatterDefault from the start.
//
// The current file is the newest file of the folder when it may be reused
// (not archived, not due, doNotReuseLogFiles() off), else a new one. Before
// each write the logger checks that the open file still has a name, so that
// no message goes into a file deleted from outside; a file watch rolls such a
// file (and a file moved away) also when no message comes. A write that fails
// part-way is taken back (see FileHandle), so a full disk never leaves half a
// line in the file; failures go to the console (the first ten of the process).
//
// Threads: every file operation runs on the logger queue (a ThreadQueue
// labelled kLoggerName): messages, rolls, the age timer (scheduled on
// Runtime::shared(), so a test with a virtual runtime moves the age forward)
// and the file watch's events (its own thread hands them to the logger queue).
// The functions marked "logger queue only" must be called there (asserted).
// Any thread may call the others. maximumFileSize() and rollingFrequency()
// wait for the setters queued before them by going through the logging queue
// and the logger queue; on a logging thread (DDLog::isOnLoggingThread()) they
// answer at once from the current value instead of waiting on themselves.
//
// Lifetime: held in a std::shared_ptr. When it goes, its file is flushed to
// disk and closed, and the watch and the timer are stopped. Timers and file
// events that fire later find the logger gone and do nothing.
class DDFileLogger : public DDAbstractLogger {
public:
    static constexpr uint64_t kDefaultMaximumFileSize = 1024 * 1024;
    static constexpr double kDefaultRollingFrequency = 86400.0;
    static constexpr const char* kLoggerName = "org.tarnwick.fileLogger";

    // With a new DDLogFileManagerDefault on the default folder.
    DDFileLogger();
    explicit DDFileLogger(std::shared_ptr<DDLogFileManager> logFileManager);
    ~DDFileLogger() override;

    // 0: no size limit. The setter takes effect after the messages queued
    // before it and then checks the size.
    uint64_t maximumFileSize();
    void setMaximumFileSize(uint64_t bytes);
    // 0 or less: no age limit. The setter takes effect after the messages
    // queued before it and then checks the age.
    double rollingFrequency();
    void setRollingFrequency(double seconds);

    // Whether the logger always starts a new file instead of appending to the
    // newest one (default off).
    bool doNotReuseLogFiles() const { return doNotReuseLogFiles_.load(); }
    void setDoNotReuseLogFiles(bool value) { doNotReuseLogFiles_.store(value); }
    // Whether a line feed is added to text from a formatter that does not end
    // in one (default on). Text without a formatter always gets one.
    bool automaticallyAppendNewlineForCustomFormatters() const { return appendNewline_.load(); }
    void setAutomaticallyAppendNewlineForCustomFormatters(bool value) { appendNewline_.store(value); }

    const std::shared_ptr<DDLogFileManager>& logFileManager() const { return logFileManager_; }

    // Rolls the current file: at once on the logger queue, else after the
    // messages queued before. The completion (when given) then runs on the
    // main queue. Nothing happens when no file is open.
    void rollLogFile();
    void rollLogFileWithCompletionBlock(std::function<void()> completion);

    void logMessage(const DDLogMessage& message) override;
    // Rolls the file: a removed logger leaves its file closed and archived.
    void willRemoveLogger() override;

    // Logger queue only. The file being written, choosing (and creating) one
    // when none is held; nullopt when none could be made.
    std::optional<DDLogFileInfo> currentLogFileInfo();
    // Logger queue only. The open current file, opening it when none is open
    // (or when the open one was deleted from outside); null when it cannot be
    // opened (the next call tries again).
    std::shared_ptr<FileHandle> currentLogFileHandle();
    // Logger queue only. Closes and archives the open file; nothing without one.
    void rollLogFileNow();
    void maybeRollLogFileDueToAge();
    void maybeRollLogFileDueToSize();
    void scheduleTimerToRollLogFileDueToAge();

protected:
    enum class EmptyText { Write, Drop };
    // Logger queue only. The text to write for a message: the formatter's
    // line (nullopt when it drops the message) or the message text, with a
    // line feed added unless it ends in one (or a formatter made it and
    // automaticallyAppendNewlineForCustomFormatters() is off). Empty text
    // becomes "\n", or nullopt with EmptyText::Drop.
    std::optional<std::string> lineForMessage(const DDLogMessage& message, EmptyText emptyText);
    // Logger queue only: currentLogFileHandle() telling why it gives none.
    std::shared_ptr<FileHandle> currentLogFileHandle(Error* error);
    // Logger queue only. Appends `bytes` to the file whole or not at all; when
    // an earlier failed write left stray bytes that could not be taken back,
    // a line feed goes first so that this text starts a line of its own.
    [[nodiscard]] bool appendToLogFile(FileHandle& handle, std::string_view bytes, Error* error);

private:
    void assertOnLoggerQueue() const;
    void watchCurrentLogFile();
    void rollIfCurrentLogFileWasTakenAway();

    const std::shared_ptr<DDLogFileManager> logFileManager_;
    // Touched on the logger queue only (and by the destructor).
    std::optional<DDLogFileInfo> currentLogFileInfo_;
    std::shared_ptr<FileHandle> currentLogFileHandle_;
    std::unique_ptr<FileWatcher> fileWatcher_;
    std::unique_ptr<Timer> rollingTimer_;

    std::atomic<uint64_t> maximumFileSize_ { kDefaultMaximumFileSize };
    std::atomic<double> rollingFrequency_ { kDefaultRollingFrequency };
    std::atomic<bool> doNotReuseLogFiles_ { false };
    std::atomic<bool> appendNewline_ { true };
};

}
