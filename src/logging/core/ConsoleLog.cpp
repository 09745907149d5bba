#include "logging/core/ConsoleLog.h"

#include "logging/core/LoggingInternal.h"
#include "platform/core/SystemLog.h"
#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/Runtime.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace lorvane {

namespace {

struct Capture {
    std::mutex mutex;
    std::function<void(const std::string&)> function;
};

Capture& capture()
{
    static logging_internal::Immortal<Capture> instance;
    return instance.get();
}

std::atomic<ConsoleLog::Destination> gDestination { ConsoleLog::Destination::StandardError };
std::atomic<int> gFailuresReported { 0 };
constexpr int kMaximumFailuresReported = 10;

// e.g. 1765269001.123 => "2025-12-09 08:30:01.123" in the local time zone
std::string localTimeText(Date timestamp)
{
    double whole = std::floor(timestamp.secondsSince1970);
    auto seconds = static_cast<std::time_t>(whole);
    int milliseconds = static_cast<int>((timestamp.secondsSince1970 - whole) * 1000);
    std::tm parts {};
    localtime_r(&seconds, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, milliseconds);
    return text;
}

}

void ConsoleLog::log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = logging_internal::formatText(format, args);
    va_end(args);
    write(Runtime::shared().wallNow(), processinfo::currentThreadID(), text);
}

void ConsoleLog::setDestination(Destination destination)
{
    gDestination = destination;
}

void ConsoleLog::write(Date timestamp, uint32_t threadID, std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    char process[64];
    std::snprintf(process, sizeof process, "[%u:%x] ", processinfo::processID(), threadID);
    std::string line = localTimeText(timestamp);
    line += ' ';
    line += processinfo::processName();
    line += process;
    line += text;
    {
        std::lock_guard lock(capture().mutex);
        if (capture().function) {
            capture().function(line);
            return;
        }
    }
    if (gDestination == Destination::SystemLog) {
        systemlog::send(systemlog::Priority::Notice, text);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void ConsoleLog::setCaptureForTesting(std::function<void(const std::string& line)> function)
{
    std::lock_guard lock(capture().mutex);
    capture().function = std::move(function);
}

namespace logging_internal {

std::string formatText(const char* format, va_list args)
{
    char buffer[512];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string text;
    if (length >= static_cast<int>(sizeof buffer)) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    } else if (length > 0) {
        text.assign(buffer, static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

void reportLoggerFailure(const std::string& who, const char* operation, const char* reason)
{
    int count = ++gFailuresReported;
    if (count > kMaximumFailuresReported)
        return;
    ConsoleLog::log("%s: %s failed: %s", who.c_str(), operation, reason);
    if (count == kMaximumFailuresReported)
        ConsoleLog::log("DDLog: too many logger failures -- will not report any more of them.");
}

void resetLoggerFailureCount()
{
    gFailuresReported = 0;
}

}

}
