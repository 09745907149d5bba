// The window watcher, the display checks and the covering windows.

#include "app/QVTController.h"

#include "app/AboutWindowController.h"
#include "app/BrowserControllerServices.h"
#include "app/CoveringWindows.h"
#include "app/QVTDockController.h"
#include "app/QVTEnvironmentChecks.h"
#include "app/MonitoringServices.h"
#include "app/PreferencesControllerServices.h"
#include "app/ProcessArray.h"
#include "app/QVTOSXLockedViewController.h"
#include "app/QVTProcessWatcher.h"
#include "app/QVTRemoteAccessProcessNames.h"
#include "app/QVTScreen.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/system/ProcessKillGuard.h"
#include "platform/system/SessionService.h"
#include "platform/system/Processes.h"
#include "platform/system/System.h"
#include "platform/system/SystemFacts.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Label.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

namespace lorvane {

namespace {

constexpr Duration kWindowWatchInterval = std::chrono::milliseconds(250);
constexpr Duration kReassertDelay = std::chrono::seconds(1);
// How long a program ended for its window may still show windows (until the
// X server has seen its connection close) without a new offence.
constexpr Duration kOffenderGrace = std::chrono::seconds(1);
// Windows above this level float over the exam.
constexpr int kHighestAcceptedLayer = 25;
constexpr uint32_t kBuiltinVendorNumber = 1552;
constexpr size_t kMaxDisplays = 16;
constexpr int kInactiveScreenLevel = 1000;
constexpr std::string_view kInactiveScreenLabel = "inactiveScreenLabel";
constexpr std::string_view kInactiveScreenText = "This screen is not used for the exam";

QVTEncryptedUserDefaults& settings() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

bool settingIsOn(std::string_view name) { return settings().secureBoolForKey(prefixKey(name)); }

bool defaultsValueIsOn(const std::string& domain, const std::string& key)
{
    std::optional<Value> value = settings().valueForDefaultsDomain(domain, key);
    return value && (value->isBoolean() || value->isInteger()) && value->boolValue();
}

std::string displayText(const DisplayInfo& display, const Displays& displays)
{
    return QVTScreen::displayNameForID(displays, display.id).value_or("Display");
}

}

// Window watcher --------------------------------------------------------------------------------------------

void QVTController::startWindowWatcher()
{
    if (windowWatchTimer_)
        return;
    // A window that stays above the others is taken off the screen on the
    // thread that hears it shown, before the watcher judges it, where the
    // watcher would take it off: not the program's own, not a
    // descendant's, not the window manager's or a panel of a service of the
    // session (the watcher judges those), and only while armed.
    platform_.workspace.setShownWindowGuard([armed = windowGuardArmed_,
                                                self = platform_.workspace.currentApplication().processIdentifier,
                                                &processes = System::shared().processes()](int32_t pid, WindowKind kind) {
        if (!armed->load() || pid <= 0 || pid == self || processkill::isThisProgramOrItsDescendant(processes, pid))
            return false;
        if (kind == WindowKind::WindowManager || kind == WindowKind::Panel)
            return !sessionservice::isSessionService(processes, pid);
        return true;
    });
    windowWatchTimer_ = platform_.runtime.scheduleMainTimer(Duration::zero(), kWindowWatchInterval, RunLoopMode::Common,
        [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                windowWatcher();
        });
}

void QVTController::stopWindowWatcher()
{
    windowGuardArmed_->store(false);
    platform_.workspace.setShownWindowGuard(nullptr);
    windowWatchTimer_.reset();
}

bool QVTController::signedSystemExecutable(int32_t pid)
{
    // Linux has no signature of the system's own software: the desktop
    // session's services stand in for it.
    Processes& processes = System::shared().processes();
    const std::string whyNot = sessionservice::whyNotSessionService(processes, pid);
    if (whyNot.empty())
        DDLogDebug("%s is a service of the desktop session, so it counts as system software.",
            processes.executablePath(pid).c_str());
    else
        DDLogInfo("PID %d is no service of the desktop session: %s", pid, whyNot.c_str());
    return whyNot.empty();
}

void QVTController::windowWatcher()
{
    QVTProcessWatcher& watcher = processWatcher();
    if (watcher.fontRegistryUIAgentRunning() && !watcher.fontRegistryUIAgentDialogClosed()) {
        watcher.setFontRegistryUIAgentDialogClosed(true);
        DDLogWarn("%s is still running, but the displayed dialog to ask user if a font used on the current webpage "
                  "should be downloaded or skipped was most likely closed by QVT.",
            std::string(QVTProcessWatcher::kFontRegistryUIAgent).c_str());
    }
    if (checkingForWindows_) {
        DDLogDebug("Check for prohibited windows still ongoing, returning");
        return;
    }
    checkingForWindows_ = true;

    if (!isAACEnabled_ && !wasAACEnabled_)
        scanWindows();
    else
        windowGuardArmed_->store(false);
    checkKeyboardHeld();

    const Value::Array processes = watcher.runningProcesses();
    auto running = [&processes](std::string_view name) { return ProcessArray::containsProcessObject(processes, name).has_value(); };
    if (!isAACEnabled_ && !wasAACEnabled_ && !allowScreenSharing_ && !screenSharingCheckOverride_) {
        for (const std::string& remote : QVTRemoteAccessProcessNames()) {
            if (!running(remote))
                continue;
            DDLogError("Remote access process '%s' detected during exam, locking QVT", remote.c_str());
            center_.post("detectedScreenSharing", {}, this);
            break;
        }
    }
    if (!isAACEnabled_ && !wasAACEnabled_ && !allowScreenSharing_ && !screenSharingCheckOverride_)
        checkScreenServedElsewhere();
    const bool speechChecks = !isAACEnabled_ && !wasAACEnabled_ && !startingUp_;
    if (speechChecks && !allowSiri_ && !siriCheckOverride_ && environment::systemHasAgent(SystemAgent::VoiceAssistant)
        && running("SiriNCService")
        && defaultsValueIsOn("com.apple.assistant.support", "Assistant Enabled"))
        center_.post("detectedSiri", {}, this);
    if (speechChecks && !allowDictation_ && !dictationCheckOverride_ && environment::systemHasAgent(SystemAgent::Dictation)
        && running("DictationIM")
        && (defaultsValueIsOn("com.apple.speech.recognition.AppleSpeechRecognition.prefs", "DictationIMMasterDictationEnabled")
            || defaultsValueIsOn("com.apple.assistant.support", "Dictation Enabled")))
        center_.post("detectedDictation", {}, this);
    checkingForWindows_ = false;

    // The tools that drive the touch strip: named so on a system without
    // one, they are other programs.
    for (const char* name : { "BTTRelaunch", "BetterTouchTool" }) {
        if (!environment::systemHasAgent(SystemAgent::TouchStrip))
            break;
        if (std::optional<Value::Array> found = ProcessArray::containsProcessObject(processes, name); found && !found->empty())
            (void)killProcess(found->front());
    }
}

std::string QVTController::reachBeyondLoopback(const std::vector<ProcessSocket>& sockets)
{
    for (const ProcessSocket& socket : sockets) {
        if (socket.state == ProcessSocket::State::Listening && !socket.localIsLoopback)
            return "takes connections on " + socket.localAddress + " port " + std::to_string(socket.localPort);
        if (socket.state == ProcessSocket::State::Connected && !socket.remoteIsLoopback)
            return "is connected to " + socket.remoteAddress + " port " + std::to_string(socket.remotePort);
    }
    return {};
}

void QVTController::checkScreenServedElsewhere()
{
    // Whatever its name: a program that sees the screen and takes input is a
    // client of the display, and one that does so for another computer
    // listens beyond loopback or keeps a connection to it.
    Error error;
    const std::optional<std::vector<int32_t>> clients = platform_.workspace.displayClientProcesses(&error);
    if (!clients) {
        if (!reportedDisplayClientsUnknown_) {
            reportedDisplayClientsUnknown_ = true;
            DDLogWarn("Screen sharing by programs under other names cannot be seen: %s", error.summary().c_str());
        }
        return;
    }
    Processes& processes = System::shared().processes();
    const int32_t self = processes.currentProcessID();
    for (const int32_t pid : std::set<int32_t>(clients->begin(), clients->end())) {
        if (pid < 1 || pid == self || processes.effectiveUserID(pid) != processes.currentUserID()
            || processkill::isThisProgramOrItsDescendant(processes, pid))
            continue;
        const std::optional<std::vector<ProcessSocket>> sockets = processes.tcpSockets(pid, nullptr);
        const std::string reach = sockets ? reachBeyondLoopback(*sockets) : std::string();
        // A service is asked for last: what runs in it takes the longest to read.
        if (reach.empty() || sessionservice::isSessionService(processes, pid))
            continue;
        const std::string path = processes.executablePath(pid);
        const std::string name = path.empty() ? std::string("PID ") + std::to_string(pid) : path.substr(path.rfind('/') + 1);
        if (reportedScreenServers_.insert(pid).second)
            DDLogError("Screen sharing: %s (PID %d, %s) is connected to the display and %s: ending it and locking QVT",
                name.c_str(), pid, path.c_str(), reach.c_str());
        (void)killProcessWithPID(pid, name, path);
        center_.post("detectedScreenSharing", {}, this);
    }
}

void QVTController::scanWindows()
{
    Processes& processes = System::shared().processes();
    const bool firstScan = !systemProcessPIDs_;
    if (firstScan) {
        systemProcessPIDs_.emplace();
        qvtPID_ = platform_.workspace.currentApplication().processIdentifier;
    } else {
        // An accepted pid that ended, or now runs another program, is
        // accepted no more.
        std::erase_if(*systemProcessPIDs_,
            [&](const auto& entry) { return processes.executablePath(entry.first) != entry.second; });
    }
    // A program ended for its window may show it until the X server has
    // seen it end: that is no new offence for a while.
    const Duration now = platform_.runtime.monotonicNow();
    std::erase_if(windowOffenders_, [&](const auto& entry) { return now - entry.second > kOffenderGrace; });
    otherProgramsOnTheDisplay_.reset();
    const std::vector<WindowListEntry> windows
        = platform_.workspace.windowList(firstScan ? WindowListOption::All : WindowListOption::OnScreenOnly);
    const bool switchingAllowed = allowSwitchToApplications_;
    const bool preferencesOpen = preferencesController().preferencesAreOpen();
    bool endedSomething = false;
    std::vector<std::string> offenders;
    for (const WindowListEntry& window : windows) {
        const int32_t owner = window.ownerProcessIdentifier;
        if (switchingAllowed && window.name == "NotificationTableWindow" && !preferencesOpen
            && environment::systemHasAgent(SystemAgent::NotificationCentre)) {
            DDLogInfo("Notification Center panel was opened (owning process name: %s", window.ownerName.c_str());
            for (const RunningApplication& application : platform_.workspace.runningApplications()) {
                if (application.bundleIdentifier == "com.apple.notificationcenterui") {
                    (void)killApplication(application);
                    break;
                }
            }
            continue;
        }
        if (window.layer <= kHighestAcceptedLayer || owner == qvtPID_
            || (owner > 0 && processkill::isThisProgramOrItsDescendant(processes, owner)))
            continue;
        if (systemProcessPIDs_->contains(owner)) {
            takeServiceWindowOffScreen(window, firstScan || switchingAllowed || preferencesOpen);
            continue;
        }
        if (windowOffenders_.contains(owner)) {
            (void)platform_.workspace.takeWindowOffScreen(window.number);
            continue;
        }
        // A window nobody can be asked about (its client's process ended and
        // left its connection to another, or runs beyond this machine) is
        // never ignored: it goes off the screen, reported once. A process of
        // the candidate's without an executable has ended (a zombie).
        const std::optional<uint32_t> user = owner > 0 ? processes.effectiveUserID(owner) : std::nullopt;
        if (!user || (*user == processes.currentUserID() && processes.executablePath(owner).empty())) {
            if (firstScan || switchingAllowed || preferencesOpen)
                continue;
            if (reportedWindowsWithoutProcess_.insert(window.number).second)
                DDLogWarn("A window with level %d (\"%s\") belongs to no process that can be found (PID %d): taking it "
                          "off the screen",
                    window.layer, window.name.c_str(), owner);
            (void)platform_.workspace.takeWindowOffScreen(window.number);
            offenders.push_back("a window without a process (\"" + window.name + "\")");
            continue;
        }
        std::optional<RunningApplication> application = platform_.workspace.runningApplication(owner);
        const std::string bundleID = application ? application->bundleIdentifier : std::string();
        const std::string name = application && !application->localizedName.empty() ? application->localizedName : window.ownerName;
        DDLogWarn("Application %s with bundle ID %s has opened a window with level %d", name.c_str(), bundleID.c_str(),
            window.layer);
        if (switchingAllowed || preferencesOpen) {
            DDLogDebug("Preferences are open, don't terminate application %s (%s)", name.c_str(), bundleID.c_str());
            continue;
        }
        // No bundle identifier tells the system's own software here: the
        // session's services are asked for by process, whatever window
        // class they give.
        DDLogDebug("Check if application %s (%s) is a signed system executable", name.c_str(), bundleID.c_str());
        if (signedSystemExecutable(owner)) {
            DDLogInfo("Yes, application %s (%s) is a signed system executable", name.c_str(), bundleID.c_str());
            systemProcessPIDs_->emplace(owner, processes.executablePath(owner));
            takeServiceWindowOffScreen(window, firstScan);
            continue;
        }
        if (firstScan) {
            DDLogVerbose("First scan, don't terminate application %s (%s)", name.c_str(), bundleID.c_str());
            continue;
        }
        // Gone at once, before anything is ended, also where the program
        // cannot be ended (another user's, or one the lock screen now reports).
        (void)platform_.workspace.takeWindowOffScreen(window.number);
        // What started the window's program goes first, so that none of it
        // can show the next window when this one ends.
        const std::vector<int32_t> starters = processkill::startersOf(processes, owner);
        for (auto starter = starters.rbegin(); starter != starters.rend(); ++starter) {
            const std::string path = processes.executablePath(*starter);
            DDLogWarn("Process %s (PID %d) started %s, which showed a window over the exam: it is being force terminated",
                path.c_str(), *starter, name.c_str());
            (void)killProcessWithPID(*starter, std::filesystem::path(path).filename().string(), path);
        }
        if (bundleID.empty() || bundleID.starts_with("com.apple.")) {
            DDLogWarn("Application %s is being force terminated because it isn't macOS system software!", name.c_str());
            (void)killProcessWithPID(owner, window.ownerName, {});
        } else {
            DDLogWarn("Application %s is being force terminated because its bundle ID doesn't have the prefix com.apple.",
                name.c_str());
            (void)killApplication(*application);
        }
        windowOffenders_[owner] = now;
        offenders.push_back(name + " (PID " + std::to_string(owner) + ")");
        endedSomething = true;
    }
    if (firstScan || endedSomething)
        DDLogVerbose("Window list: %zu windows", windows.size());
    // The windows this look spared are shown already; one shown after it is
    // another program's doing.
    windowGuardArmed_->store(!switchingAllowed && !preferencesOpen);
    countWindowOffences(offenders);
}

void QVTController::takeServiceWindowOffScreen(const WindowListEntry& window, bool spared)
{
    // A service of the session keeps over the exam only what shows no text
    // of another program's: what the window manager draws itself (its
    // frames, menus and tooltips), and its panels while no other program is
    // on the display (a task list then names only the exam and the
    // services). Every other window of it goes off the screen, whatever
    // program asked for it (a notification shows any program's text); the
    // service itself is never ended.
    if (spared || window.kind == WindowKind::WindowManager)
        return;
    if (window.kind == WindowKind::Panel && !otherProgramsOnTheDisplay())
        return;
    if (reportedServiceWindows_.insert(window.number).second)
        DDLogWarn("A service of the session (%s, PID %d) showed a window (\"%s\") over the exam: taking it off the screen",
            window.ownerName.c_str(), window.ownerProcessIdentifier, window.name.c_str());
    (void)platform_.workspace.takeServiceWindowOffScreen(window.number);
}

bool QVTController::otherProgramsOnTheDisplay()
{
    if (otherProgramsOnTheDisplay_)
        return *otherProgramsOnTheDisplay_;
    Processes& processes = System::shared().processes();
    const std::optional<std::vector<int32_t>> clients = platform_.workspace.displayClientProcesses(nullptr);
    otherProgramsOnTheDisplay_ = !clients || std::any_of(clients->begin(), clients->end(), [&](int32_t pid) {
        if (pid == qvtPID_ || processkill::isThisProgramOrItsDescendant(processes, pid))
            return false;
        if (auto accepted = systemProcessPIDs_->find(pid);
            accepted != systemProcessPIDs_->end() && accepted->second == processes.executablePath(pid))
            return false;
        if (!sessionservice::isSessionService(processes, pid))
            return true;
        systemProcessPIDs_->emplace(pid, processes.executablePath(pid));
        return false;
    });
    return *otherProgramsOnTheDisplay_;
}

void QVTController::countWindowOffences(const std::vector<std::string>& offenders)
{
    const Duration now = platform_.runtime.monotonicNow();
    for (const std::string& offender : offenders) {
        // A second window over the exam within one period of the watcher:
        // something keeps showing them (a chain of programs ready to show the
        // next one), which ending each cannot stop.
        const bool repeated = lastWindowOffence_ && now - *lastWindowOffence_ <= kWindowWatchInterval;
        lastWindowOffence_ = now;
        if (repeated && examRunning()) {
            repeatedWindowOffender_ = offender;
            center_.post("detectedWindowsOverExam", {}, this);
        }
    }
}

void QVTController::windowsChanged(const Notification&)
{
    // Between the watcher's looks: only once it looked the first time.
    if (!windowWatchTimer_ || !systemProcessPIDs_ || checkingForWindows_ || isAACEnabled_ || wasAACEnabled_)
        return;
    checkingForWindows_ = true;
    scanWindows();
    checkingForWindows_ = false;
}

void QVTController::displayHeld(Duration held)
{
    const double seconds = std::chrono::duration<double>(held).count();
    DDLogWarn("The display did not answer for %.1f s: another program held it, which it served alone meanwhile",
        seconds);
    if (!examRunning() || isAACEnabled_ || wasAACEnabled_)
        return;
    displayHeldFor_ = held;
    center_.post("detectedDisplayHeld", {}, this);
}

void QVTController::windowManagerChanged(const Notification&)
{
    const bool running = platform_.workspace.windowManagerRunning();
    DDLogWarn("%s", running ? "Another window manager took over the session" : "The window manager of the session ended");
    if (!examRunning() || isAACEnabled_ || wasAACEnabled_)
        return;
    windowManagerLost_ = !running;
    center_.post("detectedWindowManagerChange", {}, this);
}

// Display check ---------------------------------------------------------------------------------------------

bool QVTController::displayConfigurationChangedSinceLastCheck()
{
    std::optional<std::vector<DisplayInfo>> displays = platform_.displays.onlineDisplays(nullptr);
    if (!displays)
        return true;
    std::string signature;
    size_t count = 0;
    for (const DisplayInfo& display : *displays) {
        if (count++ == kMaxDisplays)
            break;
        char part[96];
        std::snprintf(part, sizeof part, "%u:%.0fx%.0f:%d%d%d%d;", display.id, display.bounds.size.width,
            display.bounds.size.height, display.builtin ? 1 : 0, display.main ? 1 : 0, display.inMirrorSet ? 1 : 0,
            display.captured ? 1 : 0);
        signature += part;
    }
    const bool changed = signature != lastDisplayConfigurationSignature_;
    lastDisplayConfigurationSignature_ = std::move(signature);
    return changed;
}

void QVTController::conditionallyTerminateDisplayMirroring()
{
    const bool changed = displayConfigurationChangedSinceLastCheck();
    const bool allowMirroring = settingIsOn("allowDisplayMirroring");
    allowScreenSharing_ = !settingIsOn("blockScreenSharingEnforced");
    processWatcher().setDetectSIGSTOP(settings().secureBoolForKey(prefixKey("detectStoppedProcess"), true));

    Error error;
    std::optional<std::vector<DisplayInfo>> displays = platform_.displays.onlineDisplays(&error);
    if (!displays) {
        DDLogError("CGGetOnlineDisplayList error: %s", error.localizedDescription.c_str());
        return;
    }
    if (displays->size() > kMaxDisplays)
        displays->resize(kMaxDisplays);
    const bool useBuiltin = settings().secureBoolForKey(prefixKey("allowedDisplayBuiltin"), true);
    const bool enforceBuiltin = settingIsOn("allowedDisplayBuiltinEnforce");
    const bool exceptDesktop = settingIsOn("allowedDisplayBuiltinExceptDesktop");
    const bool hasBuiltinDisplay = System::shared().facts().hardware().hasBuiltinDisplay;
    const int64_t maxDisplays = settings().secureIntegerForKey(prefixKey("allowedDisplaysMaxNumber"), 1);
    if (changed) {
        DDLogInfo("Current Settings: Maximum allowed displays: %lld, %suse built-in display.",
            static_cast<long long>(maxDisplays), useBuiltin ? "" : "don't ");
        DDLogInfo("Total number of displays: %zu", displays->size());
    }

    std::optional<DisplayId> builtinDisplay;
    for (const DisplayInfo& display : *displays) {
        if (modalAlertWindows_.empty() && !quittingMyself_ && startingAsExam_ && !aboutWindowController().isDisplayed()
            && ((display.builtin && display.inMirrorSet) || displays->size() >= 2)) {
            center_.post("detectedBuiltinDisplayMirroring", {}, this);
        }
        if (!isAACEnabled_ && !wasAACEnabled_ && !allowMirroring && (display.inMirrorSet || display.inHardwareMirrorSet)) {
            Error stepError;
            std::unique_ptr<DisplayConfiguration> configuration = platform_.displays.beginConfiguration(&stepError);
            if (!configuration) {
                DDLogError("CGBeginDisplayConfiguration error: %s", stepError.localizedDescription.c_str());
                continue;
            }
            if (!configuration->configureMirrorOfDisplay(display.id, std::nullopt, &stepError)) {
                DDLogError("CGConfigureDisplayMirrorOfDisplay error: %s", stepError.localizedDescription.c_str());
                continue;
            }
            if (!configuration->complete(&stepError)) {
                DDLogError("CGCompleteDisplayConfiguration error: %s", stepError.localizedDescription.c_str());
                continue;
            }
            // The change starts the next check.
            return;
        }
        if (display.builtin) {
            if (changed)
                DDLogInfo("Display %s (ID %u) is claiming to be built-in", displayText(display, platform_.displays).c_str(), display.id);
            if (!builtinDisplay) {
                builtinDisplay = display.id;
            } else if (display.vendorNumber == kBuiltinVendorNumber) {
                if (changed)
                    DDLogInfo("Display %s (ID %u) seems to be the real built-in display, as its vendor ID is 1552",
                        displayText(display, platform_.displays).c_str(), display.id);
                builtinDisplay = display.id;
            }
        }
    }

    std::vector<Screen> screens = platform_.displays.screens();
    noRequiredBuiltInScreenAvailable_ = false;
    std::optional<Screen> main;
    if (useBuiltin) {
        if (changed && builtinDisplay)
            DDLogInfo("Use built-in option set, using display with ID %u", *builtinDisplay);
        auto found = std::find_if(screens.begin(), screens.end(),
            [&](const Screen& screen) { return builtinDisplay && QVTScreen::displayID(screen) == *builtinDisplay; });
        if (found != screens.end()) {
            main = *found;
            screens.erase(found);
            if (builtinDisplayNotAvailableDetected_)
                center_.post("detectedRequiredBuiltinDisplayMissing", {}, this);
        } else if (enforceBuiltin && (hasBuiltinDisplay || !exceptDesktop)) {
            noRequiredBuiltInScreenAvailable_ = true;
        }
    }
    if (!main) {
        auto found = std::find_if(screens.begin(), screens.end(),
            [&](const Screen& screen) { return !builtinDisplay || QVTScreen::displayID(screen) != *builtinDisplay; });
        if (found == screens.end() && !screens.empty())
            found = screens.begin();
        if (found != screens.end()) {
            if (changed)
                DDLogInfo("Found matching non built-in screen (%u) for main display", QVTScreen::displayID(*found));
            main = *found;
            screens.erase(found);
        }
    }
    if (main)
        QVTScreen::setInactive(QVTScreen::displayID(*main), false);
    for (size_t i = 0; i < screens.size(); ++i) {
        const bool inactive = static_cast<int64_t>(i + (main ? 1 : 0)) >= maxDisplays;
        QVTScreen::setInactive(QVTScreen::displayID(screens[i]), inactive);
        if (changed)
            DDLogInfo("Flagged screen %u as %s", QVTScreen::displayID(screens[i]), inactive ? "inactive" : "active");
    }
    mainScreen_ = main;
    if (changed)
        DDLogInfo("Move all browser windows to new main screen %u.", main ? QVTScreen::displayID(*main) : 0u);
    browserController().moveAllBrowserWindowsToScreen(main);
    if (noRequiredBuiltInScreenAvailable_)
        center_.post("detectedRequiredBuiltinDisplayMissing", {}, this);
}

void QVTController::terminateQVTDueToScreenMirroringDetected(const Notification&)
{
    DDLogInfo("Stopping screen mirroring time");
    detectScreenMirroringTimer_.reset();
    showModalQuitAlert("Detected more than one screen",
        "QVT prevents any additional monitor/displays connected to system while QVT is running. Please disconnect all "
        "additional monitors and retry.");
}

// Changes and interruptions -------------------------------------------------------------------------------

void QVTController::adjustScreenLocking(const Notification&)
{
    if (isTerminating_)
        return;
    closeCoveringWindows(inactiveScreenWindows_);
    conditionallyTerminateDisplayMirroring();
    DDLogInfo("Adjusting screen locking");
    if (lockdownWindows_) {
        DDLogInfo("Adjusting lockdown windows");
        const Date lockTime = didLockQVTTime_;
        if (lockdownModalSession_) {
            platform_.windowSystem.endModalSession(*lockdownModalSession_);
            lockdownModalSession_.reset();
        }
        qvtLockedViewController().takeBackView();
        closeCoveringWindows(*lockdownWindows_);
        lockdownWindows_.reset();
        openLockdownWindows();
        didLockQVTTime_ = lockTime;
    }
    if (isAACEnabled_ || wasAACEnabled_)
        closeCapWindows();
    else if (!startingUp_)
        coverScreens();
    if (dockController_)
        dockController_->adjustDock();
    browserController().adjustMainBrowserWindow();
}

void QVTController::reassertLockdownAfterInterruption(const Notification& notification)
{
    if (isTerminating_ || startingUp_)
        return;
    if (lockdownWindows_) {
        DDLogDebug("%s: QVT is in lockdown, leaving the lockdown window in place", __func__);
        return;
    }
    DDLogWarn("Session was interrupted (%s); re-asserting the lockdown", notification.name.c_str());
    auto reassert = [this, alive = std::weak_ptr<bool>(alive_), notification] {
        if (!alive.lock() || isTerminating_ || startingUp_ || lockdownWindows_)
            return;
        adjustScreenLocking(notification);
        regainActiveStatus(notification);
    };
    platform_.runtime.mainQueue().async(reassert);
    platform_.runtime.mainQueue().asyncAfter(kReassertDelay, reassert);
}

void QVTController::changeMainScreen(const Notification&)
{
    if (!dockController_)
        return;
    Window* main = platform_.windowSystem.window(browserController().mainBrowserWindow());
    dockController_->moveDockToScreen(main ? main->screen() : std::nullopt);
}

// Inactive screens -----------------------------------------------------------------------------------------

void QVTController::coverInactiveScreens(const std::vector<Screen>& screens)
{
    std::vector<std::unique_ptr<Window>> kept;
    for (const Screen& screen : screens) {
        auto existing = std::find_if(inactiveScreenWindows_.begin(), inactiveScreenWindows_.end(),
            [&](const std::unique_ptr<Window>& window) { return window && window->frame() == screen.frame; });
        if (existing != inactiveScreenWindows_.end()) {
            kept.push_back(std::move(*existing));
            inactiveScreenWindows_.erase(existing);
        } else {
            kept.push_back(coverInactiveScreen(screen));
        }
    }
    closeCoveringWindows(inactiveScreenWindows_);
    inactiveScreenWindows_ = std::move(kept);
}

std::unique_ptr<Window> QVTController::coverInactiveScreen(const Screen& screen)
{
    std::unique_ptr<Window> window = platform_.windowSystem.createWindow(CapWindow::spec(screen.frame));
    window->setBackgroundColor(Color::orangeColor());
    CapWindowController::awakeFromNib(*window);
    window->setLevelExact(kInactiveScreenLevel);
    const Rect bounds = window->contentView().bounds();
    Label& label = window->contentView().addSubview(std::make_unique<Label>(std::string(kInactiveScreenLabel),
        Rect(0, bounds.size.height / 2 - 20, bounds.size.width, 40)));
    label.setAlignment(TextAlignment::Center);
    label.setStringValue(std::string(kInactiveScreenText));
    DDLogDebug("Opening inactive screen covering window with frame %.0fx%.0f at %.0f,%.0f", screen.frame.size.width,
        screen.frame.size.height, screen.frame.origin.x, screen.frame.origin.y);
    window->orderFront();
    return window;
}

// Process watcher ------------------------------------------------------------------------------------------

void QVTController::startProcessWatcher()
{
    processWatcher().setDetectSIGSTOP(
        QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey("detectStoppedProcess"), true));
    processWatcher().start();
}

void QVTController::stopProcessWatcher()
{
    if (processWatcher_)
        processWatcher_->stop();
    monitoring().stopNetworkTrafficMonitor();
    monitoring().stopExamPageService();
    monitoring().stopCameraWatching();
    QVTSessionState::endExamSession();
}

// Covering windows ----------------------------------------------------------------------------------------

std::vector<std::unique_ptr<Window>> QVTController::fillScreensWithCoveringWindows(
    CoveringWindowKind kind, int windowLevel, bool excludeMenuBar)
{
    std::vector<std::unique_ptr<Window>> windows;
    const double menuBar = excludeMenuBar ? platform_.displays.menuBarHeight() : 0;
    for (const Screen& screen : platform_.displays.screens()) {
        Rect frame = screen.frame;
        frame.size.height -= menuBar;
        const bool background = kind == CoveringWindowKind::Background;
        std::unique_ptr<Window> window
            = platform_.windowSystem.createWindow(background ? CapView::spec(frame) : CapWindow::spec(frame));
        window->setBackgroundColor(background ? Color::blackColor() : Color::redColor());
        CapWindowController::awakeFromNib(*window);
        window->setLevelExact(windowLevel);
        DDLogDebug("Opening %s covering window with frame %.0fx%.0f at %.0f,%.0f and window level %d",
            background ? "background" : "lockdown alert", frame.size.width, frame.size.height, frame.origin.x,
            frame.origin.y, windowLevel);
        window->makeKeyAndOrderFront();
        windows.push_back(std::move(window));
    }
    return windows;
}

void QVTController::coverScreens()
{
    // Windows already up are closed first: none is left behind uncovered
    // and unclosable.
    closeCapWindows();
    const bool elevate
        = QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey("org_tarnwick_elevateWindowLevels");
    capWindows_ = fillScreensWithCoveringWindows(CoveringWindowKind::Background, elevate ? 26 : 0, true);
}

void QVTController::closeCapWindows()
{
    closeCoveringWindows(capWindows_);
}

}
