#include "logging/DDContextWhitelistFilterLogFormatter.h"

#include "logging/core/DDLogMessage.h"

namespace lorvane {

std::optional<std::string> DDContextWhitelistFilterLogFormatter::formatLogMessage(const DDLogMessage& message)
{
    if (contexts_.isInSet(message.logContext()))
        return message.logMsg();
    return std::nullopt;
}

}
