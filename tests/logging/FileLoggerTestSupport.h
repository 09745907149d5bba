#pragma once

// Helpers shared by the file logger tests.

#include "global/MyGlobals.h"
#include "logging/DDFileLogger.h"
#include "logging/DDLogFileManagerDefault.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogMessage.h"
#include "platform/runtime/ThreadQueue.h"

#include <chrono>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lorvane::testing {

// 2025-01-02 03:04:05.678 UTC; the tests run with TZ=UTC.
inline constexpr Date kStamp { 1735787045.678 };

// The real wall time now: virtual runtimes of the file logger tests start
// there, so that the file system's birth dates and the virtual clock agree.
inline Date realNow()
{
    return Date { std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() };
}

inline DDLogMessage messageWithText(const std::string& text, Date stamp = kStamp)
{
    return DDLogMessage(text, MyGlobals::kInitialLogLevel, MyGlobals::kLogFlagInfo, 0, __FILE__, "test", 1, Value(), 0,
        stamp);
}

// Hands one message to the logger on its queue, as DDLog does.
inline void write(DDFileLogger& logger, const std::string& text, Date stamp = kStamp)
{
    DDLogMessage message = messageWithText(text, stamp);
    logger.loggerQueue()->sync([&] { logger.logMessage(message); });
}

inline void onLoggerQueue(DDFileLogger& logger, const std::function<void()>& work)
{
    logger.loggerQueue()->sync(work);
}

// Waits until the changes queued through the logging queue (setters,
// formatter) have reached the logger queue.
inline void settle(DDFileLogger& logger)
{
    DDLog::flushLog();
    logger.loggerQueue()->sync([] {});
}

// Whether this process holds a descriptor of the file (also once deleted).
inline bool holdsOpen(const std::string& path)
{
    DIR* folder = ::opendir("/proc/self/fd");
    bool found = false;
    while (struct dirent* entry = folder ? ::readdir(folder) : nullptr) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        std::string name(target, static_cast<size_t>(length));
        found |= name == path || name == path + " (deleted)";
    }
    if (folder)
        ::closedir(folder);
    return found;
}

// Waits for something another thread does (a file watch's event); gives up
// after 10 seconds.
inline bool waitUntil(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A manager that records what the logger tells it.
class RecordingLogFileManager : public DDLogFileManagerDefault {
public:
    using DDLogFileManagerDefault::DDLogFileManagerDefault;
    void didArchiveLogFile(const std::string& path) override { archived.push_back(path); }
    void didRollAndArchiveLogFile(const std::string& path) override { rolled.push_back(path); }
    // Touched on the logger queue; read by the test after onLoggerQueue or settle.
    std::vector<std::string> archived;
    std::vector<std::string> rolled;
};

}
