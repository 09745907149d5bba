#include "logging/QVTLogFileManager.h"

#include "logging/QVTLogUploader.h"
#include "platform/core/DateFormat.h"
#include "platform/runtime/Runtime.h"

#include <string_view>

namespace lorvane {

namespace {

constexpr std::string_view kLogExtension = ".log";

}

QVTLogFileManager::QVTLogFileManager(std::optional<std::string> logsDirectory)
    : DDLogFileManagerDefault(std::move(logsDirectory))
{
}

std::string QVTLogFileManager::newLogFileName()
{
    Date now = Runtime::shared().wallNow();
    return applicationName() + " " + dateformat::format(now, kFileNameDatePattern, dateformat::TimeZone::Local)
        + std::string(kLogExtension);
}

bool QVTLogFileManager::isLogFile(const std::string& fileName)
{
    return isOwnLogFileName(fileName);
}

bool QVTLogFileManager::isOwnLogFileName(std::string_view name)
{
    if (isDefaultLogFileName(name))
        return true;
    std::string prefix = applicationName() + " ";
    if (name.size() <= prefix.size() + kLogExtension.size() || name.substr(0, prefix.size()) != prefix
        || name.substr(name.size() - kLogExtension.size()) != kLogExtension)
        return false;
    // Two or three pieces at blanks: the date, the time, perhaps the attempt number.
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kLogExtension.size());
    size_t first = middle.find(' ');
    if (first == std::string_view::npos)
        return false;
    size_t second = middle.find(' ', first + 1);
    if (second != std::string_view::npos
        && (middle.find(' ', second + 1) != std::string_view::npos || !isAttemptNumber(middle.substr(second + 1))))
        return false;
    return dateformat::parse(middle.substr(0, second), kFileNameDatePattern, dateformat::TimeZone::Local).has_value();
}

void QVTLogFileManager::removeSideFilesOfLogFile(const std::string& logPath)
{
    DDLogFileManagerDefault::removeSideFilesOfLogFile(logPath);
    QVTLogUploader::removeSessionMetaForLogFile(logPath);
}

}
