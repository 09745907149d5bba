#include "logging/DDLogFileFormatterDefault.h"

#include "logging/core/DDLogMessage.h"
#include "platform/core/DateFormat.h"

#include <cmath>
#include <cstdio>

namespace lorvane {

std::optional<std::string> DDLogFileFormatterDefault::formatLogMessage(const DDLogMessage& message)
{
    double seconds = message.timestamp().secondsSince1970;
    double whole = std::floor(seconds);
    int milliseconds = dateformat::millisecondsOf(message.timestamp());
    std::string line;
    {
        std::lock_guard lock(mutex_);
        if (whole != cachedSecond_) {
            cachedStamp_ = dateformat::format(Date { whole }, "yyyy/MM/dd HH:mm:ss", dateformat::TimeZone::Local);
            cachedSecond_ = whole;
        }
        line.reserve(cachedStamp_.size() + 6 + message.logMsg().size());
        line = cachedStamp_;
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ":%03d  ", milliseconds);
    line += fraction;
    line += message.logMsg();
    return line;
}

}
