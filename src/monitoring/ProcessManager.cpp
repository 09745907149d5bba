#include "monitoring/ProcessManager.h"

#include "platform/core/Like.h"
#include "platform/core/Unicode.h"
#include "platform/system/ProcessKillGuard.h"
#include "platform/system/System.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <cerrno>

namespace lorvane {

namespace {

// The text under `key` of a dictionary entry; null when the entry is no
// dictionary or the value no text.
const std::string* textOf(const Value& entry, std::string_view key)
{
    const Value* value = entry.find(key);
    return value && value->isString() ? &value->asString() : nullptr;
}

}

// static
ProcessManager& ProcessManager::sharedProcessManager()
{
    static ProcessManager manager;
    return manager;
}

void ProcessManager::updateMonitoredProcesses()
{
    Value::Array entries = QVTEncryptedUserDefaults::standardUserDefaults()
                               .secureArrayForKey(prefixKey("prohibitedProcesses"))
                               .value_or(Value::Array {});
    std::vector<std::string> applications;
    std::vector<std::string> executables;
    for (const Value& entry : entries) {
        const Value* active = entry.find("active");
        if (!active || !active->boolValue())
            continue;
        const std::string* identifier = textOf(entry, "identifier");
        if (identifier && !identifier->empty()) {
            applications.push_back(*identifier);
            continue;
        }
        // An entry without an executable text names nothing to watch.
        if (const std::string* executable = textOf(entry, "executable"))
            executables.push_back(*executable);
    }
    std::lock_guard lock(mutex_);
    prohibitedProcesses_ = std::move(entries);
    prohibitedRunningApplications_ = std::move(applications);
    prohibitedBSDProcesses_ = std::move(executables);
}

Value::Array ProcessManager::prohibitedProcesses() const
{
    std::lock_guard lock(mutex_);
    return prohibitedProcesses_;
}

std::vector<std::string> ProcessManager::prohibitedRunningApplications() const
{
    std::lock_guard lock(mutex_);
    return prohibitedRunningApplications_;
}

std::vector<std::string> ProcessManager::prohibitedBSDProcesses() const
{
    std::lock_guard lock(mutex_);
    return prohibitedBSDProcesses_;
}

std::optional<Value::Dictionary> ProcessManager::prohibitedProcessWithIdentifier(std::string_view identifier) const
{
    return firstEntryMatching("identifier", identifier);
}

std::optional<Value::Dictionary> ProcessManager::prohibitedProcessWithExecutable(std::string_view executable) const
{
    return firstEntryMatching("executable", executable);
}

std::optional<Value::Dictionary> ProcessManager::firstEntryMatching(std::string_view key, std::string_view text) const
{
    std::lock_guard lock(mutex_);
    for (const Value& entry : prohibitedProcesses_) {
        const std::string* pattern = textOf(entry, key);
        if (pattern && like::matches(text, *pattern))
            return entry.asDictionary();
    }
    return std::nullopt;
}

void ProcessManager::removeOverriddenProhibitedBSDProcesses(const Value::Array& processes)
{
    std::vector<std::string> overridden;
    for (const Value& process : processes) {
        if (const std::string* name = textOf(process, "name"))
            overridden.push_back(unicode::foldCaseAndDiacritics(*name));
    }
    if (overridden.empty())
        return;
    std::lock_guard lock(mutex_);
    std::erase_if(prohibitedBSDProcesses_, [&](const std::string& name) {
        return std::find(overridden.begin(), overridden.end(), unicode::foldCaseAndDiacritics(name))
            != overridden.end();
    });
}

// static
std::unique_ptr<Timer> ProcessManager::createDispatchTimerWithInterval(
    uint64_t interval, uint64_t leeway, DispatchQueue& dispatchQueue, Task dispatchBlock)
{
    auto toDuration = [](uint64_t nanoseconds) {
        return Duration(static_cast<Duration::rep>(std::min<uint64_t>(nanoseconds, Duration::max().count())));
    };
    return Runtime::shared().scheduleQueueTimer(
        dispatchQueue, Duration::zero(), toDuration(interval), toDuration(leeway), std::move(dispatchBlock));
}

// static
std::string ProcessManager::getExecutablePathForPID(int32_t pid)
{
    return System::shared().processes().executablePath(pid);
}

// static
SignalResult ProcessManager::killProcessOfCurrentUser(
    int32_t pid, std::string_view expectedExecutablePath, processkill::Descendants descendants)
{
    return processkill::killProcessOfCurrentUser(System::shared().processes(), pid, expectedExecutablePath, descendants);
}

}
