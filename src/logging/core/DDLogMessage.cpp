#include "logging/core/DDLogMessage.h"

#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/ThreadQueue.h"

#include <cstdio>

namespace lorvane {

DDLogMessage::DDLogMessage(std::string logMsg, uint64_t logLevel, uint64_t logFlag, int32_t logContext,
    const char* file, const char* function, int32_t lineNumber, Value tag, int32_t options,
    std::optional<Date> timestamp)
    : logLevel_(logLevel)
    , logFlag_(logFlag)
    , logContext_(logContext)
    , logMsg_(std::move(logMsg))
    , timestamp_(timestamp ? *timestamp : Runtime::shared().wallNow())
    , file_(file)
    , function_(function)
    , lineNumber_(lineNumber)
    , machThreadID_(processinfo::currentThreadID())
    , threadName_(processinfo::currentThreadName())
    , tag_(std::move(tag))
    , options_(options)
{
    if ((options & kOptionCopyFile) && file) {
        ownedFile_.emplace(file);
        file_ = nullptr;
    }
    if ((options & kOptionCopyFunction) && function) {
        ownedFunction_.emplace(function);
        function_ = nullptr;
    }
    if (ThreadQueue* queue = ThreadQueue::current())
        queueLabel_ = queue->label();
}

DDLogMessage DDLogMessage::withLogMsg(std::string logMsg) const
{
    DDLogMessage copy(*this);
    copy.logMsg_ = std::move(logMsg);
    return copy;
}

std::string DDLogMessage::threadID() const
{
    return formatThreadID(machThreadID_);
}

// static
std::string DDLogMessage::formatThreadID(uint32_t machThreadID)
{
    char text[9];
    std::snprintf(text, sizeof text, "%x", machThreadID);
    return text;
}

std::string DDLogMessage::fileName() const
{
    return std::string(DDExtractFileNameWithoutExtension(file()));
}

std::string DDLogMessage::methodName() const
{
    const char* name = function();
    return name ? std::string(name) : std::string();
}

std::string_view DDExtractFileNameWithoutExtension(const char* filePath)
{
    if (!filePath)
        return {};
    std::string_view path(filePath);
    std::string_view component = path.substr(path.rfind('/') + 1); // npos + 1 == 0: the whole path
    if (auto dot = component.rfind('.'); dot != std::string_view::npos)
        component = component.substr(0, dot);
    return component;
}

}
