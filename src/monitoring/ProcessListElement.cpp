#include "monitoring/ProcessListElement.h"

#include "monitoring/ProcessManager.h"
#include "platform/system/Processes.h"
#include "platform/system/System.h"

namespace lorvane {

namespace {

bool hasEnded(const RunningApplication& application)
{
    return application.processIdentifier < 1 || !System::shared().processes().effectiveUserID(application.processIdentifier);
}

}

std::optional<ProcessListElement> ProcessListElement::forApplication(const RunningApplication& application)
{
    if (hasEnded(application))
        return std::nullopt;
    return ProcessListElement(application);
}

ProcessListElement ProcessListElement::forProcess(const Value& record)
{
    return ProcessListElement(record);
}

std::optional<Image> ProcessListElement::icon() const
{
    return std::nullopt;
}

std::string ProcessListElement::name() const
{
    if (const auto* application = std::get_if<RunningApplication>(&represented_))
        return application->localizedName;
    const Value* name = std::get<Value>(represented_).find("name");
    return name && name->isString() ? name->asString() : std::string();
}

std::string ProcessListElement::bundleID() const
{
    if (const auto* application = std::get_if<RunningApplication>(&represented_))
        return application->bundleIdentifier;
    return {};
}

std::string ProcessListElement::path() const
{
    if (const auto* application = std::get_if<RunningApplication>(&represented_))
        return application->bundlePath.empty() ? application->executablePath : application->bundlePath;
    const Value* pid = std::get<Value>(represented_).find("PID");
    if (!pid || !pid->isInteger())
        return {};
    return ProcessManager::getExecutablePathForPID(static_cast<int32_t>(pid->integerValue()));
}

bool ProcessListElement::terminated() const
{
    if (const auto* application = std::get_if<RunningApplication>(&represented_))
        return hasEnded(*application);
    return true;
}

}
