// The controller's birth: class initialisation, init, awakeFromNib with its
// observers, the key monitor and the power callback, the launch hook and the
// sub-controllers made on first use.

#include "app/QVTController.h"

#include "app/AboutWindowController.h"
#include "app/AssessmentModeManager.h"
#include "app/BrowserControllerServices.h"
#include "app/HUDController.h"
#include "app/MonitoringServices.h"
#include "app/PreferencesControllerServices.h"
#include "app/QVTOSXLockedViewController.h"
#include "app/QVTProcessWatcher.h"
#include "app/QVTSessionLogging.h"
#include "app/QVTDockController.h"
#include "app/QVTSystemManager.h"
#include "platform/system/System.h"
#include "platform/system/SystemSettings.h"
#include "app/QVTUpdateDownload.h"
#include "app/QVTUpdateManifest.h"
#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/Assert.h"
#include "platform/core/BuildInfo.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/Workspace.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTFileDecryptor.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"

#include <mutex>

namespace lorvane {

namespace {

constexpr std::string_view kElevateWindowLevelsKey = "org_tarnwick_elevateWindowLevels";

std::mutex& stepObserverLock()
{
    static std::mutex lock;
    return lock;
}

QVTController::StepObserver& stepObserver()
{
    static QVTController::StepObserver observer;
    return observer;
}

Value applicationValue(const RunningApplication& application)
{
    return Value(Value::Dictionary {
        { "processIdentifier", Value(static_cast<int64_t>(application.processIdentifier)) },
        { "bundleIdentifier", Value(application.bundleIdentifier) },
        { "localizedName", Value(application.localizedName) },
        { "bundlePath", Value(application.bundlePath) },
        { "executablePath", Value(application.executablePath) },
        { "hidden", Value(application.hidden) },
        { "active", Value(application.active) },
    });
}

Value applicationListValue(const std::vector<RunningApplication>& applications)
{
    Value::Array list;
    for (const RunningApplication& application : applications)
        list.push_back(applicationValue(application));
    return Value(std::move(list));
}

}

std::atomic<bool> QVTController::systemSleeping_ { false };

void QVTController::setStepObserverForTesting(StepObserver observer)
{
    std::lock_guard guard(stepObserverLock());
    stepObserver() = std::move(observer);
}

void QVTController::step(const std::string& line)
{
    StepObserver observer;
    {
        std::lock_guard guard(stepObserverLock());
        observer = stepObserver();
    }
    if (observer)
        observer(line);
}

// static
void QVTController::initialize(const QVTControllerNeighbours& neighbours)
{
    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    globals.setFinishedInitializing(false);
    globals.setStartKioskChangedPresentationOptions(false);
    globals.setLogLevel(MyGlobals::kInitialLogLevel);
    step("initialize 1: start-up flags cleared, log mask 15");
    if (neighbours.registerValueTransformers)
        neighbours.registerValueTransformers();
    step("initialize 2: value transformers registered");
}

QVTController::QVTController(const Platform& platform, QVTControllerNeighbours neighbours, NotificationCenter& center)
    : platform_(platform)
    , neighbours_(std::move(neighbours))
    , center_(center)
    , updateURL_(buildinfo::kUpdateURL)
    , updateManifestTimeout_(QVTUpdateManifestFetch::kTimeout)
{
    LORVANE_ASSERT(neighbours_.monitoring);
    LORVANE_ASSERT(neighbours_.makeBrowserController);
    LORVANE_ASSERT(neighbours_.makePreferencesController);
}

QVTController::~QVTController()
{
    *alive_ = false;
    System::shared().terminationSignals().setHandler(nullptr);
    if (processWatcher_)
        processWatcher_->stop();
    if (lockdownModalSession_)
        platform_.windowSystem.endModalSession(*lockdownModalSession_);
    if (assertionID1_)
        platform_.powerManagement.releaseAssertion(assertionID1_);
}

// Initialisation ------------------------------------------------------------------------------

void QVTController::init()
{
    modalAlertWindows_.clear();
    startingUp_ = true;
    step("init 1: modalAlertWindows empty, startingUp");

    monitoring().setStartupPhaseActive(true);
    step("init 2: exam page service start-up phase active");

    startingAsExam_ = false;
    systemManager_ = std::make_unique<QVTSystemManager>(SystemSettings::shared(), platform_.workspace);
    step("init 3: system manager");

    initializeTemporaryLogger();
    step("init 4: temporary logger");

    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    globals.setPreferencesReset(false);
    globals.setCurrentConfigURL(std::nullopt);
    globals.setReconfiguredWhileStarting(false);
    step("init 5: preferencesReset, currentConfigURL, reconfiguredWhileStarting cleared");

    inactiveScreenWindows_.clear();
    step("init 6: inactiveScreenWindows empty");

    observe("requestQuitNotification", nullptr, &QVTController::requestedQuit, "requestedQuit");
    step("init 7: observing requestQuitNotification");

    QVTEncryptedUserDefaults& preferences = QVTEncryptedUserDefaults::standardUserDefaults();
    preferences.setQVTDefaults();
    step("init 8: settings defaults applied");

    configFileController().reconfigureClientWithQvtClientSettings();
    // The session identifiers belong to the launch link that brought them:
    // this start's log names only those of its own link, or none.
    QVTFileDecryptor::forgetSessionIdentifiers();
    step("init 9: client settings file");

    initializeLogger();
    step("init 10: session logger");

    const std::string startURL = preferences.secureStringForKey(prefixKey("startURL")).value_or(std::string());
    const std::string defaultAgent = browserController().defaultWebViewUserAgentForURL(startURL);
    browserController().createQVTUserAgentFromDefaultAgent(defaultAgent);
    DDLogInfo("Default browser user agent string: %s", globals.defaultUserAgent().value_or(std::string()).c_str());
    step("init 11: default user agent");

    systemManager().cacheCurrentSystemSettings();
    step("init 12: system settings cached");

    preferences.setSecureBool(false, kElevateWindowLevelsKey);
    step("init 13: window levels not raised");
}

// Interface loaded -----------------------------------------------------------------------------

void QVTController::awakeFromNib()
{
    quittingMyself_ = false;
    step("awakeFromNib 1: quittingMyself cleared");

    // Linux has no applications that declare themselves terminable by the
    // system: nothing to end here.
    step("awakeFromNib 2: no automatically terminable applications");

    visibleApps_.clear();
    for (const RunningApplication& application : platform_.workspace.runningApplications()) {
        DDLogInfo("Running app: %s, bundle ID: %s", application.localizedName.c_str(),
            application.bundleIdentifier.c_str());
        if (!application.hidden && !application.bundleIdentifier.empty())
            visibleApps_.push_back(application.bundleIdentifier);
        if (application.ownsMenuBar)
            DDLogDebug("App %s owns menu bar", application.localizedName.c_str());
    }
    step("awakeFromNib 3: visible applications");

    monitoring().updateMonitoredProcesses();
    step("awakeFromNib 4: monitored processes updated");

    Workspace& workspace = platform_.workspace;
    Application& application = platform_.application;
    observeFeed(application.didResignActive(), kApplicationDidResignActiveNotification,
        &QVTController::regainActiveStatus, "regainActiveStatus");
    observeApplicationFeed(workspace.didActivateApplication(), kWorkspaceDidActivateApplicationNotification,
        &QVTController::regainActiveStatus, "regainActiveStatus");
    observeApplicationFeed(workspace.didUnhideApplication(), kWorkspaceDidUnhideApplicationNotification,
        &QVTController::regainActiveStatus, "regainActiveStatus");
    observeApplicationFeed(workspace.didLaunchApplication(), kWorkspaceDidLaunchApplicationNotification,
        &QVTController::appLaunch, "appLaunch");
    QVTSessionState::registerEventDrivenWatcher(std::string(kNewProcessStartUpWatchDog));
    observeFeed(workspace.didWake(), kWorkspaceDidWakeNotification, &QVTController::reassertLockdownAfterInterruption,
        "reassertLockdownAfterInterruption");
    observeFeed(workspace.screensDidWake(), kWorkspaceScreensDidWakeNotification,
        &QVTController::reassertLockdownAfterInterruption, "reassertLockdownAfterInterruption");
    observeFeed(workspace.sessionDidBecomeActive(), kWorkspaceSessionDidBecomeActiveNotification,
        &QVTController::reassertLockdownAfterInterruption, "reassertLockdownAfterInterruption");
    // Kept apart: the quit stops observing it first.
    screenIsUnlockedSubscription_ = workspace.screenIsUnlocked().subscribe([this] {
        deliver(&QVTController::reassertLockdownAfterInterruption, "reassertLockdownAfterInterruption",
            Notification { std::string(kScreenIsUnlockedNotification), Value(), nullptr });
    });

    // Key-value observations: the running applications (launches and
    // terminations), an application's termination, the presentation options
    // in force and whether this program is active.
    lastRunningApplications_ = workspace.runningApplications();
    subscriptions_.push_back(workspace.didLaunchApplication().subscribe([this](const RunningApplication&) {
        std::vector<RunningApplication> now = platform_.workspace.runningApplications();
        Value change(Value::Dictionary {
            { "new", applicationListValue(now) }, { "old", applicationListValue(lastRunningApplications_) } });
        lastRunningApplications_ = std::move(now);
        step("observeValueForKeyPath " + std::string(kKeyPathRunningApplications));
        observeValueForKeyPath(kKeyPathRunningApplications, change);
    }));
    subscriptions_.push_back(workspace.didTerminateApplication().subscribe([this](const RunningApplication& ended) {
        std::vector<RunningApplication> now = platform_.workspace.runningApplications();
        Value runningChange(Value::Dictionary {
            { "new", applicationListValue(now) }, { "old", applicationListValue(lastRunningApplications_) } });
        lastRunningApplications_ = std::move(now);
        step("observeValueForKeyPath " + std::string(kKeyPathRunningApplications));
        observeValueForKeyPath(kKeyPathRunningApplications, runningChange);
        Value terminatedChange(Value::Dictionary { { "new", Value(true) }, { "object", applicationValue(ended) } });
        step("observeValueForKeyPath " + std::string(kKeyPathIsTerminated));
        observeValueForKeyPath(kKeyPathIsTerminated, terminatedChange);
    }));
    observeFeed(workspace.activeSpaceDidChange(), kWorkspaceActiveSpaceDidChangeNotification,
        &QVTController::spaceSwitch, "spaceSwitch");
    observeFeed(workspace.windowsDidChange(), "windowsDidChange", &QVTController::windowsChanged, "windowsChanged");
    observeFeed(workspace.windowManagerDidChange(), "windowManagerDidChange", &QVTController::windowManagerChanged,
        "windowManagerChanged");
    subscriptions_.push_back(workspace.displayWasHeld().subscribe([this](const Duration& held) {
        step("displayHeld displayWasHeld");
        displayHeld(held);
    }));
    observeFeed(application.didBecomeActive(), kApplicationDidBecomeActiveNotification, &QVTController::QVTgotActive,
        "QVTgotActive");
    subscriptions_.push_back(application.currentSystemPresentationOptionsChanged().subscribe([this] {
        Value change(Value::Dictionary { { "new",
            Value(static_cast<int64_t>(platform_.application.currentSystemPresentationOptions())) } });
        step("observeValueForKeyPath " + std::string(kKeyPathCurrentSystemPresentationOptions));
        observeValueForKeyPath(kKeyPathCurrentSystemPresentationOptions, change);
    }));
    qvtInstance_ = workspace.currentApplication();
    for (Feed<>* feed : { &application.didBecomeActive(), &application.didResignActive() }) {
        subscriptions_.push_back(feed->subscribe([this] {
            Value change(Value::Dictionary { { "new", Value(platform_.application.isActive()) } });
            step("observeValueForKeyPath " + std::string(kKeyPathIsActive));
            observeValueForKeyPath(kKeyPathIsActive, change);
        }));
    }
    subscriptions_.push_back(platform_.windowSystem.windowTampered().subscribe(
        [this](const WindowTampering& tampering) { ownWindowTampered(tampering); }));
    observeFeed(platform_.displays.screenParametersChanged(), kApplicationDidChangeScreenParametersNotification,
        &QVTController::adjustScreenLocking, "adjustScreenLocking");
    observe("mainScreenChanged", nullptr, &QVTController::changeMainScreen, "changeMainScreen");
    observe("requestExitNotification", nullptr, &QVTController::exitQVT, "exitQVT");
    observe("requestQuitWPwdNotification", nullptr, &QVTController::requestedQuitWPwd, "requestedQuitWPwd");
    observe("requestRestartNotification", nullptr, &QVTController::requestedRestart, "requestedRestart");
    observations_.push_back(center_.addObserver("requestStartKioskMode", nullptr, [this](const Notification& note) {
        step("startKioskMode " + note.name);
        startKioskMode();
    }));
    observe("requestReinforceKioskMode", nullptr, &QVTController::requestedReinforceKioskMode,
        "requestedReinforceKioskMode");
    observe("requestShowAboutNotification", nullptr, &QVTController::requestedShowAbout, "requestedShowAbout");
    aboutWindowController();
    observations_.push_back(
        center_.addObserver("requestCloseAboutWindowNotification", nullptr, [this](const Notification& note) {
            step("closeAboutWindow " + note.name);
            aboutWindowController().closeAboutWindow();
        }));
    observe("requestShowHelpNotification", nullptr, &QVTController::requestedShowHelp, "requestedShowHelp");
    observe("switchPluginsOn", nullptr, &QVTController::switchPluginsOn, "switchPluginsOn");
    observe("preferencesClosed", nullptr, &QVTController::preferencesClosed, "preferencesClosed");
    observe("preferencesClosedRestartQVT", nullptr, &QVTController::preferencesClosedRestartQVT,
        "preferencesClosedRestartQVT");
    for (std::string_view reason : { "detectedReOpeningExam", "detectedScreenSharing", "detectedSiri",
             "detectedDictation", "detectedProhibitedProcess", "detectedSIGSTOP", "detectedKeyboardTaken",
             "detectedWindowsOverExam", "detectedWindowManagerChange", "detectedDisplayHeld",
             "detectedRequiredBuiltinDisplayMissing" })
        observe(reason, nullptr, &QVTController::lockQVT, "lockQVT");
    observe("detectedBuiltinDisplayMirroring", nullptr, &QVTController::terminateQVTDueToScreenMirroringDetected,
        "terminateQVTDueToScreenMirroringDetected");
    step("awakeFromNib 5: observers registered");

    keyMonitor_ = platform_.input.addLocalKeyMonitor([this](const KeyEvent& event) { return handleKeyEvent(event); });
    step("awakeFromNib 6: key monitor");

    assertionID1_ = platform_.powerManagement.preventDisplaySleep(std::string(kPowerAssertionName)).value_or(0);
    step("awakeFromNib 7: display-sleep assertion");

    rootPort_ = platform_.powerManagement.registerForSystemPower(
        [this](SystemPowerMessage message) { return mySleepCallBack(message); });
    if (!rootPort_)
        DDLogError("IORegisterForSystemPower failed");
    System::shared().terminationSignals().setHandler([this, alive = std::weak_ptr<bool>(alive_)](TerminationSignal signal) {
        if (alive.lock())
            receivedTerminationSignal(signal);
    });
    step("awakeFromNib 8: system power callback, session-end signals");

    f3Pressed_ = false;
    step("awakeFromNib 9: F3 not pressed");
}

void QVTController::observe(std::string_view name, const void* sender,
    void (QVTController::*handler)(const Notification&), std::string_view handlerName)
{
    observations_.push_back(center_.addObserver(std::string(name), sender,
        [this, handler, handlerName](const Notification& note) { deliver(handler, handlerName, note); }));
}

void QVTController::observeFeed(
    Feed<>& feed, std::string_view name, void (QVTController::*handler)(const Notification&), std::string_view handlerName)
{
    subscriptions_.push_back(feed.subscribe([this, name, handler, handlerName] {
        deliver(handler, handlerName, Notification { std::string(name), Value(), nullptr });
    }));
}

void QVTController::observeApplicationFeed(Feed<RunningApplication>& feed, std::string_view name,
    void (QVTController::*handler)(const Notification&), std::string_view handlerName)
{
    subscriptions_.push_back(
        feed.subscribe([this, name, handler, handlerName](const RunningApplication& application) {
            Value userInfo(Value::Dictionary { { std::string(kWorkspaceApplicationKey), applicationValue(application) } });
            deliver(handler, handlerName, Notification { std::string(name), std::move(userInfo), nullptr });
        }));
}

void QVTController::deliver(
    void (QVTController::*handler)(const Notification&), std::string_view handlerName, const Notification& notification)
{
    step(std::string(handlerName) + " " + notification.name);
    (this->*handler)(notification);
}

// Key monitor --------------------------------------------------------------------------------------

KeyEventDisposition QVTController::handleKeyEvent(const KeyEvent& event)
{
    // Only the left Option and left Shift keys count.
    const bool leftOption = event.modifiers.has(ModifierFlags::kLeftOption);
    const bool leftShift = event.modifiers.has(ModifierFlags::kLeftShift);
    if (event.keyCode == kKeyCodeTab && leftOption && !leftShift) {
        DDLogInfo("Left Option + Tab Key pressed!");
        browserController().activateNextOpenWindow();
        return KeyEventDisposition::Consume;
    }
    if (event.keyCode == kKeyCodeTab && leftOption && leftShift) {
        DDLogInfo("Left Option + Left Shift + Tab Key pressed!");
        browserController().activatePreviousOpenWindow();
        return KeyEventDisposition::Consume;
    }
    if (event.keyCode == kKeyCodeF3) {
        f3Pressed_ = true;
        return KeyEventDisposition::Consume;
    }
    if (event.keyCode == kKeyCodeF6) {
        if (f3Pressed_) {
            f3Pressed_ = false;
            step("keyMonitor openPreferences");
            openPreferences();
        }
        return KeyEventDisposition::Consume;
    }
    return KeyEventDisposition::Pass;
}

// Power ------------------------------------------------------------------------------------------------

SleepReply QVTController::mySleepCallBack(SystemPowerMessage message)
{
    DDLogDebug("messageType %d", static_cast<int>(message));
    switch (message) {
    case SystemPowerMessage::CanSystemSleep:
        // Idle sleep never happens while the program runs.
        DDLogDebug("kIOMessageCanSystemSleep: IOCancelPowerChange");
        return SleepReply::Cancel;
    case SystemPowerMessage::SystemWillSleep:
        // A sleep that is not asked about cannot be refused: it is
        // acknowledged at once, so that the system does not wait for its
        // time-out before it sleeps.
        DDLogDebug("kIOMessageSystemWillSleep");
        systemSleeping_ = true;
        return SleepReply::Allow;
    case SystemPowerMessage::SystemHasPoweredOn:
        DDLogDebug("kIOMessageSystemHasPoweredOn");
        // The time asleep is no stop of the program.
        if (processWatcher_)
            processWatcher_->systemDidWake();
        systemSleeping_ = false;
        return SleepReply::Allow;
    case SystemPowerMessage::SystemWillPowerOn:
        DDLogDebug("kIOMessageSystemWillPowerOn");
        return SleepReply::Allow;
    }
    return SleepReply::Allow;
}

// Launching ------------------------------------------------------------------------------------------------

void QVTController::applicationWillFinishLaunching()
{
    keyboardEventReturnKey_ = KeyEvent { kKeyCodeReturn, {} };
    step("applicationWillFinishLaunching 1: Return key event");
    DDLogDebug("Installing get URL event handler is not necessary: links arrive with the launch");
    step("applicationWillFinishLaunching 2: no URL event handler");
    // A switch of the user session away and back locks the exam.
    observeFeed(platform_.workspace.sessionDidBecomeActive(), kWorkspaceSessionDidBecomeActiveNotification,
        &QVTController::lockQVT, "lockQVT");
    observeFeed(platform_.workspace.sessionDidResignActive(), kWorkspaceSessionDidResignActiveNotification,
        &QVTController::lockQVT, "lockQVT");
    step("applicationWillFinishLaunching 3: session switches lock the exam");
}

bool QVTController::applicationShouldOpenUntitledFile()
{
    DDLogDebug("Invoked applicationShouldOpenUntitledFile with answer NO!");
    return false;
}

// Sub-controllers -------------------------------------------------------------------------------------------

QVTOSXConfigFileController& QVTController::configFileController()
{
    if (!configFileController_)
        configFileController_ = std::make_unique<QVTOSXConfigFileController>(*this, center_);
    return *configFileController_;
}

BrowserControllerServices& QVTController::browserController()
{
    if (!browserController_)
        browserController_ = neighbours_.makeBrowserController(*this);
    return *browserController_;
}

PreferencesControllerServices& QVTController::preferencesController()
{
    if (!preferencesController_)
        preferencesController_ = neighbours_.makePreferencesController(*this);
    return *preferencesController_;
}

AboutWindowController& QVTController::aboutWindowController()
{
    if (!aboutWindowController_)
        aboutWindowController_ = std::make_unique<AboutWindowController>(platform_.windowSystem, platform_.runtime, platform_.resources);
    return *aboutWindowController_;
}

Window& QVTController::aboutWindow()
{
    return aboutWindowController().window();
}

HUDController& QVTController::hudController()
{
    if (!hudController_)
        hudController_ = std::make_unique<HUDController>(platform_.windowSystem);
    return *hudController_;
}

QVTSystemManager& QVTController::systemManager()
{
    if (!systemManager_)
        systemManager_ = std::make_unique<QVTSystemManager>(SystemSettings::shared(), platform_.workspace);
    return *systemManager_;
}

void QVTController::closeAboutWindow()
{
    if (aboutWindowController_ && aboutWindowController_->isDisplayed())
        aboutWindowController_->closeAboutWindow();
}

}
