#include "logging/DDFileLogger.h"

#include "logging/DDLogFileFormatterDefault.h"
#include "logging/DDLogFileManagerDefault.h"
#include "logging/core/ConsoleLog.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogMessage.h"
#include "platform/core/Assert.h"
#include "platform/core/FileHandle.h"
#include "platform/core/FileWatcher.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/ThreadQueue.h"

#include <algorithm>
#include <chrono>

namespace lorvane {

namespace {

constexpr int kMaximumFailuresReported = 10;
// The age timer never fires sooner than this after it is set, so that a
// check that finds the file a hair too young cannot spin.
constexpr double kMinimumTimerDelay = 0.001;
// Rolling frequencies beyond this wait this long, then look again.
constexpr double kMaximumTimerDelay = 365.0 * 86400.0;

std::atomic<int> gFailuresReported { 0 };

// Reports a lost message on the console: the first ten of the process.
void reportWriteFailure(const std::string& reason)
{
    int reported = gFailuresReported.fetch_add(1);
    if (reported >= kMaximumFailuresReported)
        return;
    ConsoleLog::log("DDFileLogger.logMessage: %s", reason.c_str());
    if (reported == kMaximumFailuresReported - 1)
        ConsoleLog::log("DDFileLogger.logMessage: Too many exceptions -- will not log any more of them.");
}

}

DDFileLogger::DDFileLogger()
    : DDFileLogger(std::make_shared<DDLogFileManagerDefault>())
{
}

DDFileLogger::DDFileLogger(std::shared_ptr<DDLogFileManager> logFileManager)
    : DDAbstractLogger(kLoggerName)
    , logFileManager_(std::move(logFileManager))
{
    LORVANE_ASSERT(logFileManager_ != nullptr);
    setLogFormatter(std::make_shared<DDLogFileFormatterDefault>());
}

DDFileLogger::~DDFileLogger()
{
    fileWatcher_.reset();
    rollingTimer_.reset();
    if (currentLogFileHandle_)
        (void)currentLogFileHandle_->synchronize(nullptr);
}

void DDFileLogger::assertOnLoggerQueue() const
{
    LORVANE_ASSERT(isOnInternalLoggerQueue());
}

uint64_t DDFileLogger::maximumFileSize()
{
    return readInLoggingOrder(maximumFileSize_);
}

void DDFileLogger::setMaximumFileSize(uint64_t bytes)
{
    changeInLoggingOrder([this, bytes] {
        maximumFileSize_.store(bytes);
        // Not on the logger queue only while still being made, without a file.
        if (isOnInternalLoggerQueue())
            maybeRollLogFileDueToSize();
    });
}

double DDFileLogger::rollingFrequency()
{
    return readInLoggingOrder(rollingFrequency_);
}

void DDFileLogger::setRollingFrequency(double seconds)
{
    changeInLoggingOrder([this, seconds] {
        rollingFrequency_.store(seconds);
        if (isOnInternalLoggerQueue())
            maybeRollLogFileDueToAge();
    });
}

void DDFileLogger::rollLogFile()
{
    rollLogFileWithCompletionBlock(nullptr);
}

void DDFileLogger::rollLogFileWithCompletionBlock(std::function<void()> completion)
{
    changeInLoggingOrder([this, completion = std::move(completion)] {
        rollLogFileNow();
        if (completion)
            Runtime::shared().mainQueue().async(completion);
    });
}

std::optional<std::string> DDFileLogger::lineForMessage(const DDLogMessage& message, EmptyText emptyText)
{
    std::string text;
    bool customFormatted = false;
    if (const auto& logFormatter = formatter()) {
        auto formatted = logFormatter->formatLogMessage(message);
        if (!formatted)
            return std::nullopt;
        text = std::move(*formatted);
        customFormatted = true;
    } else {
        text = message.logMsg();
    }
    if (text.empty() && emptyText == EmptyText::Drop)
        return std::nullopt;
    if ((!customFormatted || appendNewline_.load()) && (text.empty() || text.back() != '\n'))
        text += '\n';
    return text;
}

void DDFileLogger::logMessage(const DDLogMessage& message)
{
    auto text = lineForMessage(message, EmptyText::Write);
    if (!text)
        return;
    Error error;
    auto handle = currentLogFileHandle(&error);
    if (!handle) {
        reportWriteFailure(error.summary());
        return;
    }
    if (!appendToLogFile(*handle, *text, &error))
        reportWriteFailure(error.summary());
    maybeRollLogFileDueToSize();
}

void DDFileLogger::willRemoveLogger()
{
    rollLogFileNow();
}

std::optional<DDLogFileInfo> DDFileLogger::currentLogFileInfo()
{
    assertOnLoggerQueue();
    if (currentLogFileInfo_)
        return currentLogFileInfo_;
    auto infos = logFileManager_->sortedLogFileInfos();
    if (!infos.empty()) {
        DDLogFileInfo& newest = infos.front();
        uint64_t maximumSize = maximumFileSize_.load();
        double frequency = rollingFrequency_.load();
        bool archived = newest.isArchived();
        bool due = !archived
            && ((maximumSize > 0 && newest.fileSize() >= maximumSize) || (frequency > 0 && newest.age() >= frequency));
        if (!doNotReuseLogFiles_.load() && !archived && !due) {
            currentLogFileInfo_ = newest;
        } else if (due) {
            newest.setIsArchived(true);
            logFileManager_->didArchiveLogFile(newest.filePath());
        }
    }
    if (!currentLogFileInfo_) {
        if (auto path = logFileManager_->createNewLogFile())
            currentLogFileInfo_.emplace(std::move(*path));
    }
    return currentLogFileInfo_;
}

std::shared_ptr<FileHandle> DDFileLogger::currentLogFileHandle()
{
    return currentLogFileHandle(nullptr);
}

std::shared_ptr<FileHandle> DDFileLogger::currentLogFileHandle(Error* error)
{
    assertOnLoggerQueue();
    if (currentLogFileHandle_) {
        // A file deleted from outside still takes writes, which nobody could
        // ever read: roll before writing, without waiting for the file watch.
        if (currentLogFileHandle_->hasName())
            return currentLogFileHandle_;
        rollLogFileNow();
    }
    auto info = currentLogFileInfo();
    if (!info) {
        setError(error, Error::make("DDFileLogger", 1, "No log file could be made in " + logFileManager_->logsDirectory() + "."));
        return nullptr;
    }
    auto handle = FileHandle::openForAppending(info->filePath(), error);
    if (!handle) {
        // Choose again next time: the file may have gone in between.
        currentLogFileInfo_.reset();
        return nullptr;
    }
    currentLogFileHandle_ = std::move(handle);
    scheduleTimerToRollLogFileDueToAge();
    watchCurrentLogFile();
    return currentLogFileHandle_;
}

bool DDFileLogger::appendToLogFile(FileHandle& handle, std::string_view bytes, Error* error)
{
    assertOnLoggerQueue();
    if (!handle.hasPartialAppend())
        return handle.append(bytes, error);
    std::string separated;
    separated.reserve(bytes.size() + 1);
    separated += '\n';
    separated += bytes;
    return handle.append(separated, error);
}

void DDFileLogger::watchCurrentLogFile()
{
    std::weak_ptr<DDLogger> weak = weak_from_this();
    std::shared_ptr<ThreadQueue> queue = loggerQueue();
    Error error;
    fileWatcher_ = FileWatcher::create(
        currentLogFileHandle_->path(),
        [weak, queue] {
            queue->async([weak] {
                if (auto self = weak.lock())
                    static_cast<DDFileLogger&>(*self).rollIfCurrentLogFileWasTakenAway();
            });
        },
        &error);
    if (!fileWatcher_)
        ConsoleLog::log("DDFileLogger: Could not watch the log file: %s", error.summary().c_str());
}

void DDFileLogger::rollIfCurrentLogFileWasTakenAway()
{
    if (currentLogFileHandle_ && !currentLogFileHandle_->isStillAtPath())
        rollLogFileNow();
}

void DDFileLogger::rollLogFileNow()
{
    assertOnLoggerQueue();
    if (!currentLogFileHandle_)
        return;
    fileWatcher_.reset();
    rollingTimer_.reset();
    // A file deleted or moved away from outside is no longer ours to mark.
    bool stillHere = currentLogFileHandle_->isStillAtPath();
    (void)currentLogFileHandle_->synchronize(nullptr);
    currentLogFileHandle_.reset();
    if (currentLogFileInfo_ && stillHere) {
        currentLogFileInfo_->setIsArchived(true);
        logFileManager_->didRollAndArchiveLogFile(currentLogFileInfo_->filePath());
    }
    currentLogFileInfo_.reset();
}

void DDFileLogger::maybeRollLogFileDueToAge()
{
    assertOnLoggerQueue();
    double frequency = rollingFrequency_.load();
    if (frequency > 0 && currentLogFileInfo_ && currentLogFileInfo_->age() >= frequency)
        rollLogFileNow();
    else
        scheduleTimerToRollLogFileDueToAge();
}

void DDFileLogger::maybeRollLogFileDueToSize()
{
    assertOnLoggerQueue();
    uint64_t maximumSize = maximumFileSize_.load();
    if (maximumSize > 0 && currentLogFileHandle_ && currentLogFileHandle_->offset() >= maximumSize)
        rollLogFileNow();
}

void DDFileLogger::scheduleTimerToRollLogFileDueToAge()
{
    assertOnLoggerQueue();
    rollingTimer_.reset();
    double frequency = rollingFrequency_.load();
    if (!currentLogFileInfo_ || frequency <= 0)
        return;
    Runtime& runtime = Runtime::shared();
    double due = currentLogFileInfo_->creationDate().secondsSince1970 + frequency;
    double delay = std::clamp(due - runtime.wallNow().secondsSince1970, kMinimumTimerDelay, kMaximumTimerDelay);
    std::weak_ptr<DDLogger> weak = weak_from_this();
    rollingTimer_ = runtime.scheduleQueueTimer(*loggerQueue(),
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay)), Duration::zero(),
        std::chrono::nanoseconds(1), [weak] {
            if (auto self = weak.lock())
                static_cast<DDFileLogger&>(*self).maybeRollLogFileDueToAge();
        });
}

}
