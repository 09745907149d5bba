// The application observers: running applications, presentation options and
// the program's own activation.

#include "app/QVTController.h"

#include "app/MonitoringServices.h"
#include "app/PreferencesControllerServices.h"
#include "app/QVTProcessWatcher.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Like.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <algorithm>

namespace lorvane {

namespace {

constexpr std::string_view kElevateWindowLevelsKey = "org_tarnwick_elevateWindowLevels";

// The applications of a change list ("new" or "old"): dictionaries with
// "processIdentifier", "bundleIdentifier", ... as the observer hands them.
std::vector<RunningApplication> applicationsOf(const Value& change, std::string_view key)
{
    std::vector<RunningApplication> applications;
    const Value* list = change.isDictionary() ? change.find(key) : nullptr;
    if (!list || !list->isArray())
        return applications;
    for (const Value& entry : list->asArray()) {
        if (!entry.isDictionary())
            continue;
        RunningApplication application;
        auto text = [&entry](std::string_view name) {
            const Value* value = entry.find(name);
            return value && value->isString() ? value->asString() : std::string();
        };
        const Value* pid = entry.find("processIdentifier");
        application.processIdentifier = pid && pid->isInteger() ? static_cast<int32_t>(pid->integerValue()) : 0;
        application.bundleIdentifier = text("bundleIdentifier");
        application.localizedName = text("localizedName");
        application.bundlePath = text("bundlePath");
        application.executablePath = text("executablePath");
        applications.push_back(std::move(application));
    }
    return applications;
}

// The applications of `from` that `in` does not hold (by process).
std::vector<RunningApplication> missingFrom(const std::vector<RunningApplication>& from, const std::vector<RunningApplication>& in)
{
    std::vector<RunningApplication> missing;
    for (const RunningApplication& application : from) {
        const bool found = std::any_of(in.begin(), in.end(),
            [&](const RunningApplication& other) { return other.processIdentifier == application.processIdentifier; });
        if (!found)
            missing.push_back(application);
    }
    return missing;
}

}

void QVTController::observeValueForKeyPath(std::string_view keyPath, const Value& change)
{
    DDLogDebug("Value for key path %s changed", std::string(keyPath).c_str());
    if (!isAACEnabled_ && !wasAACEnabled_) {
        if (keyPath == kKeyPathCurrentSystemPresentationOptions) {
            MyGlobals& globals = MyGlobals::sharedMyGlobals();
            if (globals.startKioskChangedPresentationOptions()) {
                globals.setStartKioskChangedPresentationOptions(false);
                return;
            }
            const bool elevate = QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(kElevateWindowLevelsKey);
            DDLogInfo("currentSystemPresentationOptions changed!");
            // No plug-in content runs in the engines here: nothing of it to end.
            if (elevate && !preferencesController().preferencesAreOpen() && !launchedApplication_
                && !processWatcher().fontRegistryUIAgentRunning()) {
                DDLogInfo("Switched back to QVT after currentSystemPresentationOptions changed!");
                platform_.application.activateIgnoringOtherApps();
                regainActiveStatus(Notification { std::string(keyPath), change, this });
            }
            return;
        }
        if (keyPath == kKeyPathIsActive) {
            DDLogWarn("isActive property of QVT changed!");
            regainActiveStatus(Notification { std::string(keyPath), change, this });
            return;
        }
    }
    if (keyPath != kKeyPathRunningApplications)
        return;
    const std::vector<RunningApplication> now = applicationsOf(change, "new");
    const std::vector<RunningApplication> before = applicationsOf(change, "old");
    const std::vector<RunningApplication> started = missingFrom(now, before);
    if (!started.empty()) {
        const std::vector<std::string> prohibited = monitoring().prohibitedRunningApplications();
        for (const RunningApplication& application : started) {
            DDLogDebug("Started application with bundle ID: %s", application.bundleIdentifier.c_str());
            if (application.bundleIdentifier.empty())
                continue;
            const bool matches = std::any_of(prohibited.begin(), prohibited.end(),
                [&](const std::string& pattern) { return like::matches(application.bundleIdentifier, pattern); });
            if (matches)
                (void)killApplication(application);
        }
        return;
    }
    const std::vector<RunningApplication> ended = missingFrom(before, now);
    if (!ended.empty())
        monitoring().processListWindowDidTerminateApplications(ended);
}

void QVTController::closeProcessListWindow()
{
    monitoring().closeProcessListWindow();
}

}
