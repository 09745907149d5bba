#include "logging/DDASLLogCapture.h"

#include "global/MyGlobals.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogMessage.h"
#include "logging/core/Log.h"
#include "platform/core/SystemLogReader.h"
#include "platform/runtime/Runtime.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lorvane {

namespace {

// Entries handed on between two looks at the stop request.
constexpr size_t kEntriesPerRead = 256;
// How long the capture thread waits for the journal before it looks again.
constexpr std::chrono::milliseconds kWait { 1000 };

struct CaptureState {
    std::mutex mutex;
    std::thread thread;
    std::shared_ptr<SystemLogReader> reader;
    std::optional<std::string> directory;
    std::atomic<bool> running { false };
    std::atomic<uint64_t> captureLogLevel { 31 };
    std::atomic<bool> offReported { false };
};

// Never destroyed: the capture thread may outlive every other static.
CaptureState& state()
{
    static CaptureState* captureState = new CaptureState();
    return *captureState;
}

uint64_t flagForPriority(int priority)
{
    if (priority <= 2)
        return MyGlobals::kLogFlagError;
    if (priority == 3)
        return MyGlobals::kLogFlagWarning;
    if (priority == 4)
        return MyGlobals::kLogFlagInfo;
    if (priority == 5)
        return MyGlobals::kLogFlagDebug;
    return MyGlobals::kLogFlagVerbose;
}

void deliver(const SystemLogEntry& entry)
{
    const uint64_t level = state().captureLogLevel.load();
    const uint64_t flag = flagForPriority(entry.priority);
    if (!(flag & level))
        return;
    DDLogMessage message(entry.message, level, flag, 0, DDASLLogCapture::kFileName, nullptr, 0, Value(), 0, entry.time);
    DDLog::log(/*asynchronous=*/flag != MyGlobals::kLogFlagError, std::move(message));
}

void reportOff(const Error& error)
{
    if (!state().offReported.exchange(true))
        DDLogWarn("System log capture is off: the journal cannot be read (%s)", error.summary().c_str());
}

void capture(std::shared_ptr<SystemLogReader> reader)
{
    CaptureState& captureState = state();
    while (captureState.running.load()) {
        Error error;
        auto entries = reader->readNewEntries(kEntriesPerRead, &error);
        if (!entries) {
            reportOff(error);
            captureState.running = false;
            return;
        }
        for (const SystemLogEntry& entry : *entries)
            deliver(entry);
        if (entries->size() < kEntriesPerRead && captureState.running.load())
            reader->waitForChanges(kWait);
    }
}

}

void DDASLLogCapture::start()
{
    CaptureState& captureState = state();
    std::lock_guard lock(captureState.mutex);
    if (captureState.running.load())
        return;
    if (captureState.thread.joinable())
        captureState.thread.join();
    Error error;
    std::shared_ptr<SystemLogReader> reader = SystemLogReader::openForProcess(
        static_cast<int64_t>(::getpid()), Runtime::shared().wallNow(), captureState.directory, &error);
    if (!reader) {
        reportOff(error);
        return;
    }
    captureState.reader = reader;
    captureState.running = true;
    captureState.thread = std::thread(capture, std::move(reader));
}

void DDASLLogCapture::stop()
{
    CaptureState& captureState = state();
    std::lock_guard lock(captureState.mutex);
    captureState.running = false;
    if (captureState.reader)
        captureState.reader->interrupt();
    if (captureState.thread.joinable())
        captureState.thread.join();
    captureState.reader.reset();
}

bool DDASLLogCapture::isRunning()
{
    return state().running.load();
}

uint64_t DDASLLogCapture::captureLogLevel()
{
    return state().captureLogLevel.load();
}

void DDASLLogCapture::setCaptureLogLevel(uint64_t level)
{
    state().captureLogLevel = level;
}

void DDASLLogCapture::setJournalDirectoryForTesting(std::optional<std::string> directory)
{
    CaptureState& captureState = state();
    std::lock_guard lock(captureState.mutex);
    captureState.directory = std::move(directory);
    captureState.offReported = false;
}

}
