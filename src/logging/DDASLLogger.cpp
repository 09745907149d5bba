#include "logging/DDASLLogger.h"

#include "global/MyGlobals.h"
#include "logging/core/DDLogFormatter.h"
#include "logging/core/DDLogMessage.h"
#include "platform/core/SystemLog.h"

namespace lorvane {

namespace {

systemlog::Priority priorityFor(uint64_t flag)
{
    switch (flag) {
    case MyGlobals::kLogFlagError:
        return systemlog::Priority::Critical;
    case MyGlobals::kLogFlagWarning:
        return systemlog::Priority::Error;
    case MyGlobals::kLogFlagInfo:
        return systemlog::Priority::Warning;
    default:
        return systemlog::Priority::Notice;
    }
}

}

std::shared_ptr<DDASLLogger> DDASLLogger::sharedInstance()
{
    static const std::shared_ptr<DDASLLogger> instance(new DDASLLogger());
    return instance;
}

DDASLLogger::DDASLLogger()
    : DDAbstractLogger(kLoggerName)
{
}

void DDASLLogger::logMessage(const DDLogMessage& message)
{
    if (message.fileName() == "DDASLLogCapture")
        return;
    std::string text = message.logMsg();
    if (formatter()) {
        auto formatted = formatter()->formatLogMessage(message);
        if (!formatted)
            return;
        text = std::move(*formatted);
    }
    systemlog::send(priorityFor(message.logFlag()), text);
}

}
