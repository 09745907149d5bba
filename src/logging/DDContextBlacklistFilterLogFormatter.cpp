#include "logging/DDContextBlacklistFilterLogFormatter.h"

#include "logging/core/DDLogMessage.h"

namespace lorvane {

std::optional<std::string> DDContextBlacklistFilterLogFormatter::formatLogMessage(const DDLogMessage& message)
{
    if (!contexts_.isInSet(message.logContext()))
        return message.logMsg();
    return std::nullopt;
}

}
