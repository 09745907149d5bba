#include "logging/SessionStateFileLogger.h"

#include "logging/DDFileLogger.h"
#include "logging/DDLogFileManager.h"
#include "logging/core/DDLog.h"

#include <algorithm>

namespace lorvane {

SessionStateFileLogger::SessionStateFileLogger(std::weak_ptr<DDFileLogger> logger)
    : logger_(std::move(logger))
{
}

bool SessionStateFileLogger::loggerExists() const
{
    return !logger_.expired();
}

std::optional<std::string> SessionStateFileLogger::newestLogFilePath() const
{
    auto logger = logger_.lock();
    if (!logger)
        return std::nullopt;
    auto registered = DDLog::allLoggers();
    if (std::find(registered.begin(), registered.end(), std::static_pointer_cast<DDLogger>(logger)) == registered.end())
        return std::nullopt;
    auto paths = logger->logFileManager()->sortedLogFilePaths();
    if (paths.empty())
        return std::nullopt;
    return paths.front();
}

}
