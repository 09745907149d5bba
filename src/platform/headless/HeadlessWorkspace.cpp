#include "platform/headless/HeadlessWorkspace.h"

#include "platform/core/Assert.h"
#include "platform/core/BuildInfo.h"

#include <algorithm>

namespace lorvane {

namespace {

constexpr const char* kWorkspaceErrorDomain = "Workspace";
constexpr int64_t kWorkspaceErrorNotFound = 4;

}

RunningApplication HeadlessWorkspace::defaultCurrentApplication()
{
    RunningApplication application;
    application.processIdentifier = 100;
    application.bundleIdentifier = buildinfo::kBundleIdentifier;
    application.localizedName = buildinfo::kBundleName;
    application.bundlePath = "/usr/lib/lorvane";
    application.executablePath = "/usr/lib/lorvane/lorvane";
    return application;
}

HeadlessWorkspace::HeadlessWorkspace(Runtime& runtime, RunningApplication currentApplication)
    : poster_(runtime)
    , currentProcessIdentifier_(currentApplication.processIdentifier)
    , activeProcessIdentifier_(currentApplication.processIdentifier)
{
    LORVANE_ASSERT(currentApplication.processIdentifier > 0);
    currentApplication.hidden = false;
    applications_.push_back(std::move(currentApplication));
}

RunningApplication HeadlessWorkspace::launch(RunningApplication application)
{
    if (application.processIdentifier == 0)
        application.processIdentifier = nextProcessIdentifier_++;
    LORVANE_ASSERT(!find(application.processIdentifier));
    applications_.push_back(application);
    const RunningApplication launched = withState(application);
    tell(didLaunchApplication(), launched);
    return launched;
}

void HeadlessWorkspace::quit(int32_t processIdentifier)
{
    LORVANE_ASSERT(processIdentifier != currentProcessIdentifier_ && find(processIdentifier));
    end(processIdentifier);
}

void HeadlessWorkspace::activate(int32_t processIdentifier)
{
    RunningApplication* application = find(processIdentifier);
    LORVANE_ASSERT(application);
    if (application->hidden) {
        application->hidden = false;
        tell(didUnhideApplication(), withState(*application));
    }
    setActive(processIdentifier);
}

void HeadlessWorkspace::hide(int32_t processIdentifier)
{
    RunningApplication* application = find(processIdentifier);
    LORVANE_ASSERT(application && processIdentifier != currentProcessIdentifier_);
    application->hidden = true;
    if (activeProcessIdentifier_ == processIdentifier)
        setActive(currentProcessIdentifier_);
}

void HeadlessWorkspace::setRefusesToQuit(int32_t processIdentifier, bool refuses)
{
    if (refuses)
        refusingToQuit_.insert(processIdentifier);
    else
        refusingToQuit_.erase(processIdentifier);
}

void HeadlessWorkspace::setResistsForceTermination(int32_t processIdentifier, bool resists)
{
    if (resists)
        resistingForceTermination_.insert(processIdentifier);
    else
        resistingForceTermination_.erase(processIdentifier);
}

void HeadlessWorkspace::installApplication(std::string bundlePath, RunningApplication application)
{
    application.bundlePath = bundlePath;
    installedApplications_[std::move(bundlePath)] = std::move(application);
}

void HeadlessWorkspace::installExecutable(std::string path) { installedExecutables_.insert(std::move(path)); }

void HeadlessWorkspace::setApplicationsForURLScheme(std::string scheme, std::vector<std::string> bundleIdentifiers)
{
    schemeHandlers_[std::move(scheme)] = std::move(bundleIdentifiers);
}

uint32_t HeadlessWorkspace::addWindow(WindowListEntry window)
{
    LORVANE_ASSERT(window.ownerProcessIdentifier != currentProcessIdentifier_);
    if (window.number == 0)
        window.number = nextWindowNumber_++;
    const uint32_t number = window.number;
    // A window above the others that the guard takes off goes at once and is
    // listed once more as it showed.
    if (window.onScreen && window.layer >= kWindowAboveOthersLayer && shownWindowGuard_
        && shownWindowGuard_(window.ownerProcessIdentifier, window.kind)) {
        guardedWindows_.push_back(window);
        window.onScreen = false;
        windowsGuardTookOff_.push_back(number);
    }
    foreignWindows_.push_back(std::move(window));
    tell(windowsDidChange());
    return number;
}

void HeadlessWorkspace::setWindowManagerRunning(bool running)
{
    windowManagerRunning_ = running;
    tell(windowManagerDidChange());
}

void HeadlessWorkspace::wake()
{
    tell(didWake());
    tell(screensDidWake());
}

std::vector<RunningApplication> HeadlessWorkspace::runningApplications() const
{
    std::vector<RunningApplication> applications;
    for (const RunningApplication& application : applications_)
        applications.push_back(withState(application));
    return applications;
}

std::optional<RunningApplication> HeadlessWorkspace::runningApplication(int32_t processIdentifier) const
{
    const RunningApplication* application = find(processIdentifier);
    if (!application)
        return std::nullopt;
    return withState(*application);
}

RunningApplication HeadlessWorkspace::currentApplication() const { return withState(*find(currentProcessIdentifier_)); }

std::optional<std::vector<int32_t>> HeadlessWorkspace::displayClientProcesses(Error* error) const
{
    if (!displayClients_) {
        setError(error, Error::make("lorvane.workspace", 1, "unsupported: the display does not tell its clients"));
        return std::nullopt;
    }
    std::vector<int32_t> pids = *displayClients_;
    pids.push_back(currentProcessIdentifier_);
    return pids;
}

void HeadlessWorkspace::hideOtherApplications()
{
    for (RunningApplication& application : applications_) {
        if (application.processIdentifier != currentProcessIdentifier_)
            application.hidden = true;
    }
    setActive(currentProcessIdentifier_);
}

bool HeadlessWorkspace::unhide(int32_t processIdentifier)
{
    RunningApplication* application = find(processIdentifier);
    if (!application)
        return false;
    if (application->hidden) {
        application->hidden = false;
        tell(didUnhideApplication(), withState(*application));
    }
    return true;
}

bool HeadlessWorkspace::terminate(int32_t processIdentifier)
{
    if (!find(processIdentifier) || processIdentifier == currentProcessIdentifier_)
        return false;
    if (!refusingToQuit_.count(processIdentifier))
        end(processIdentifier);
    return true;
}

bool HeadlessWorkspace::forceTerminate(int32_t processIdentifier)
{
    if (!find(processIdentifier) || processIdentifier == currentProcessIdentifier_
        || resistingForceTermination_.count(processIdentifier))
        return false;
    end(processIdentifier);
    return true;
}

void HeadlessWorkspace::launchApplication(const std::string& bundlePath, std::function<void(const Error*)> completion)
{
    auto installed = installedApplications_.find(bundlePath);
    if (installed == installedApplications_.end()) {
        poster_.post([completion = std::move(completion), bundlePath] {
            const Error error = Error::make(kWorkspaceErrorDomain, kWorkspaceErrorNotFound,
                "The application \"" + bundlePath + "\" cannot be found.");
            if (completion)
                completion(&error);
        });
        return;
    }
    RunningApplication application = installed->second;
    application.processIdentifier = 0;
    (void)launch(std::move(application));
    poster_.post([completion = std::move(completion)] {
        if (completion)
            completion(nullptr);
    });
}

bool HeadlessWorkspace::startExecutable(
    const std::string& path, const std::vector<std::string>& arguments, Error* error)
{
    if (!installedExecutables_.count(path)) {
        setError(error,
            Error::make(
                kWorkspaceErrorDomain, kWorkspaceErrorNotFound, "The program \"" + path + "\" cannot be found."));
        return false;
    }
    startedExecutables_.emplace_back(path, arguments);
    return true;
}

std::vector<std::string> HeadlessWorkspace::applicationsForURLScheme(const std::string& scheme) const
{
    auto found = schemeHandlers_.find(scheme);
    return found == schemeHandlers_.end() ? std::vector<std::string> {} : found->second;
}

std::vector<WindowListEntry> HeadlessWorkspace::windowList(WindowListOption option) const
{
    std::vector<WindowListEntry> own = ownWindows_ ? ownWindows_(option) : std::vector<WindowListEntry> {};
    std::vector<WindowListEntry> foreign;
    for (const WindowListEntry& guarded : guardedWindows_) {
        if (std::any_of(foreignWindows_.begin(), foreignWindows_.end(),
                [&](const WindowListEntry& window) { return window.number == guarded.number && !window.onScreen; }))
            foreign.push_back(guarded);
    }
    guardedWindows_.clear();
    for (const WindowListEntry& window : foreignWindows_) {
        if (option == WindowListOption::All || window.onScreen)
            foreign.push_back(window);
    }
    // The active program's windows come first within a layer.
    const bool selfInFront = activeProcessIdentifier_ == currentProcessIdentifier_;
    std::vector<WindowListEntry> all = selfInFront ? own : foreign;
    const std::vector<WindowListEntry>& rest = selfInFront ? foreign : own;
    all.insert(all.end(), rest.begin(), rest.end());
    std::stable_sort(
        all.begin(), all.end(), [](const WindowListEntry& a, const WindowListEntry& b) { return a.layer > b.layer; });
    return all;
}

bool HeadlessWorkspace::takeWindowOffScreen(uint32_t windowNumber)
{
    return takeOffScreen(windowNumber, windowsTakenOffScreen_);
}

bool HeadlessWorkspace::takeServiceWindowOffScreen(uint32_t windowNumber)
{
    return takeOffScreen(windowNumber, serviceWindowsTakenOffScreen_);
}

bool HeadlessWorkspace::takeOffScreen(uint32_t windowNumber, std::vector<uint32_t>& takenOff)
{
    auto found = std::find_if(foreignWindows_.begin(), foreignWindows_.end(),
        [windowNumber](const WindowListEntry& window) { return window.number == windowNumber; });
    if (found == foreignWindows_.end())
        return false;
    found->onScreen = false;
    takenOff.push_back(windowNumber);
    return true;
}

RunningApplication* HeadlessWorkspace::find(int32_t processIdentifier)
{
    auto found = std::find_if(
        applications_.begin(), applications_.end(), [processIdentifier](const RunningApplication& application) {
            return application.processIdentifier == processIdentifier;
        });
    return found == applications_.end() ? nullptr : &*found;
}

const RunningApplication* HeadlessWorkspace::find(int32_t processIdentifier) const
{
    return const_cast<HeadlessWorkspace*>(this)->find(processIdentifier);
}

RunningApplication HeadlessWorkspace::withState(const RunningApplication& application) const
{
    RunningApplication copy = application;
    copy.active = application.processIdentifier == activeProcessIdentifier_;
    copy.ownsMenuBar = copy.active;
    return copy;
}

void HeadlessWorkspace::end(int32_t processIdentifier)
{
    RunningApplication ended = withState(*find(processIdentifier));
    ended.active = false;
    ended.ownsMenuBar = false;
    std::erase_if(applications_, [processIdentifier](const RunningApplication& application) {
        return application.processIdentifier == processIdentifier;
    });
    std::erase_if(foreignWindows_, [processIdentifier](const WindowListEntry& window) {
        return window.ownerProcessIdentifier == processIdentifier;
    });
    refusingToQuit_.erase(processIdentifier);
    resistingForceTermination_.erase(processIdentifier);
    if (activeProcessIdentifier_ == processIdentifier)
        setActive(currentProcessIdentifier_);
    tell(didTerminateApplication(), ended);
}

void HeadlessWorkspace::setActive(int32_t processIdentifier)
{
    if (activeProcessIdentifier_ == processIdentifier)
        return;
    const bool wasSelf = activeProcessIdentifier_ == currentProcessIdentifier_;
    activeProcessIdentifier_ = processIdentifier;
    tell(didActivateApplication(), withState(*find(processIdentifier)));
    const bool isSelf = processIdentifier == currentProcessIdentifier_;
    if (wasSelf != isSelf && selfActivation_)
        selfActivation_(isSelf);
}

}
