#pragma once

#include "app/AssessmentModeDelegate.h"
#include "app/BrowserControllerServices.h"
#include "app/PreferencesControllerServices.h"
#include "app/QVTControllerNeighbours.h"
#include "app/QVTLockedViewController.h"
#include "platform/core/Data.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/DisplayServer.h"
#include "platform/system/Processes.h"
#include "platform/system/TerminationSignals.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Feed.h"
#include "platform/ui/Image.h"
#include "platform/ui/Input.h"
#include "platform/ui/Platform.h"
#include "platform/ui/PowerManagement.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/Workspace.h"
#include "settings/ApplicationControllerServices.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class AboutWindowController;
class AssessmentMode;
class AssessmentModeManager;
class CheckBox;
class HUDController;
class MonitoringServices;
class QVTOSXConfigFileController;
class QVTOSXLockedViewController;
class QVTProcessWatcher;
class QVTSessionLogging;
class QVTDockController;
class QVTDockItemBattery;
class QVTDockItemButton;
class QVTDockItemTime;
class QVTSystemManager;
class QVTUpdateDownload;
class QVTUpdateManifestFetch;
enum class MediaKind;

// The application controller: the application's delegate and the owner of
// the exam session's lifecycle. One object to its callers; its roads live in
// files of their own (QVTController.cpp: birth, observers, key monitor and
// power; QVTControllerAlerts.cpp: the alert registry and device policies;
// QVTControllerPasswordDialogs.cpp; QVTControllerStartup.cpp,
// QVTControllerQuit.cpp, ... for the other roads).
//
// Birth: the process entry calls the class initialisation (initialize), then
// creates the controller on the platform and its neighbours and calls init(),
// awakeFromNib() and installs it as the application's delegate.
//
// The controller reaches the browser, the preferences window and monitoring
// only through the services of QVTControllerNeighbours; the settings code
// reaches the controller through ApplicationControllerServices.
//
// Threads: main thread only, except lockQVT (any thread) and
// systemSleeping() (any thread). Lifetime: borrows the platform, the
// notification centre and the monitoring services, which outlive it; owns
// its sub-controllers and windows.
class QVTController final : public ApplicationControllerServices,
                            public ApplicationDelegate,
                            public AssessmentModeDelegate,
                            public QVTLockedViewControllerDelegate {
public:
    using Notification = NotificationCenter::Notification;
    // The continuation of a start-up stage: called once, without argument.
    using Continuation = AssessmentModeDelegate::Continuation;
    // The user-name and password dialog's answer: user name, password, code.
    using UsernamePasswordHandler
        = std::function<void(const std::string& username, const SecureString& password, int64_t returnCode)>;

    // Names of the platform's notifications that the controller's handlers
    // receive (workspace, application, power): the Notification handed to a
    // handler carries one of these, or the program's own notification name.
    static constexpr std::string_view kApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";
    static constexpr std::string_view kApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
    static constexpr std::string_view kApplicationDidChangeScreenParametersNotification
        = "NSApplicationDidChangeScreenParametersNotification";
    static constexpr std::string_view kWorkspaceDidActivateApplicationNotification
        = "NSWorkspaceDidActivateApplicationNotification";
    static constexpr std::string_view kWorkspaceDidUnhideApplicationNotification = "NSWorkspaceDidUnhideApplicationNotification";
    static constexpr std::string_view kWorkspaceDidLaunchApplicationNotification = "NSWorkspaceDidLaunchApplicationNotification";
    static constexpr std::string_view kWorkspaceDidTerminateApplicationNotification
        = "NSWorkspaceDidTerminateApplicationNotification";
    static constexpr std::string_view kWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
    static constexpr std::string_view kWorkspaceScreensDidWakeNotification = "NSWorkspaceScreensDidWakeNotification";
    static constexpr std::string_view kWorkspaceSessionDidBecomeActiveNotification
        = "NSWorkspaceSessionDidBecomeActiveNotification";
    static constexpr std::string_view kWorkspaceSessionDidResignActiveNotification
        = "NSWorkspaceSessionDidResignActiveNotification";
    static constexpr std::string_view kWorkspaceActiveSpaceDidChangeNotification
        = "NSWorkspaceActiveSpaceDidChangeNotification";
    static constexpr std::string_view kScreenIsUnlockedNotification = "com.apple.screenIsUnlocked";
    // The user info key of the running application in workspace notifications:
    // a dictionary with "processIdentifier", "bundleIdentifier",
    // "localizedName", "bundlePath", "executablePath", "hidden", "active".
    static constexpr std::string_view kWorkspaceApplicationKey = "NSWorkspaceApplicationKey";
    // Key-value observation key paths handed to observeValueForKeyPath.
    static constexpr std::string_view kKeyPathRunningApplications = "runningApplications";
    static constexpr std::string_view kKeyPathIsTerminated = "isTerminated";
    static constexpr std::string_view kKeyPathCurrentSystemPresentationOptions = "currentSystemPresentationOptions";
    static constexpr std::string_view kKeyPathIsActive = "isActive";

    // The persisted client values a page's font download leaves for the next
    // start: stored without either settings prefix, so that they are never
    // settings of a file, of the browser exam key or of the local checksum.
    static constexpr std::string_view kFontDownloadAttemptedKey = "fontDownloadAttempted";
    static constexpr std::string_view kFontDownloadAttemptedOnPageTitleKey = "fontDownloadAttemptedOnPageTitle";
    static constexpr std::string_view kFontDownloadAttemptedOnPageURLOrPlaceholderKey
        = "fontDownloadAttemptedOnPageURLOrPlaceholder";

    // Window kinds of the controller's dialogs.
    static constexpr std::string_view kUsernamePasswordDialogWindowKind = "UsernamePasswordDialog";
    // Views of the user-name and password dialog.
    static constexpr std::string_view kUsernamePasswordText = "enterUsernamePasswordText";
    static constexpr std::string_view kUsernameField = "usernameTextField";
    static constexpr std::string_view kPasswordSecureField = "passwordSecureTextField";
    static constexpr std::string_view kUsernamePasswordOKButton = "okEnterUsernamePassword";
    static constexpr std::string_view kUsernamePasswordCancelButton = "cancelEnterUsernamePassword";
    // Result codes of the user-name and password dialog.
    static constexpr int64_t kUsernamePasswordCancel = 0;
    static constexpr int64_t kUsernamePasswordOK = 1;
    static constexpr int64_t kUsernamePasswordClosedByProgram = 2;

    // The power assertion that keeps the display awake while the program runs.
    static constexpr std::string_view kPowerAssertionName = "Lorvane Kiosk Mode";
    // The event-driven watcher of application launches.
    static constexpr std::string_view kNewProcessStartUpWatchDog = "NewProcessStartUpWatchDog";

    // Class initialisation (once, before the first controller): MyGlobals'
    // start-up flags and log mask 15, and the preferences window's value
    // transformers through the neighbours.
    static void initialize(const QVTControllerNeighbours& neighbours);

    QVTController(const Platform& platform, QVTControllerNeighbours neighbours,
        NotificationCenter& center = NotificationCenter::defaultCenter());
    ~QVTController() override;
    QVTController(const QVTController&) = delete;
    QVTController& operator=(const QVTController&) = delete;

    // Birth ----------------------------------------------------------------------------
    // The controller's initialisation: start-up phase, system manager,
    // temporary logger, defaults, client settings file, session logger,
    // default user agent, cached system settings, window levels not raised.
    void init();
    // Observers, key monitor, display-sleep assertion, system power callback.
    void awakeFromNib();

    // Application delegate ----------------------------------------------------------
    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    bool applicationOpenFile(const std::string& fileName) override;
    void applicationOpenURLs(const std::vector<std::string>& urls) override;
    TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    // The system never opens an untitled document: always false.
    bool applicationShouldOpenUntitledFile();

    // Sub-controllers, each made on first use and owned ---------------------------
    QVTOSXConfigFileController& configFileController();
    BrowserControllerServices& browserController() override;
    PreferencesControllerServices& preferencesController() override;
    AboutWindowController& aboutWindowController();
    HUDController& hudController();
    QVTSystemManager& systemManager();
    MonitoringServices& monitoring() { return *neighbours_.monitoring; }
    const Platform& platform() const { return platform_; }
    NotificationCenter& notificationCenter() { return center_; }

    // The about window, made on first use by the about window controller.
    Window& aboutWindow();

    // Alert registry ---------------------------------------------------------------------
    // A new alert whose window is in modalAlertWindows until its run ends (the
    // registry removes it then, before the completion handler runs) or, when
    // it is never run, until the end of the main loop's turn that made it.
    // Closes the about window when it is visible.
    Alert newAlert() override;
    // A sheet on `window` while assessment mode is or was active (and a
    // window is given), else application-modal: the handler then runs before
    // this returns; a sheet on `window` then too when it is another window
    // than the main browser window. Above every window of the program.
    void runModalAlert(const Alert& alert, WindowHandle window, AlertCompletion completionHandler) override;
    // Nothing for no window or one not listed.
    void removeAlertWindow(WindowHandle window) override;
    // Lists a window of the program's own that works as an alert while it runs
    // (the web view's reload question); removeAlertWindow takes it out again.
    void addModalAlertWindow(WindowHandle window);
    const std::vector<WindowHandle>& modalAlertWindows() const { return modalAlertWindows_; }
    // An alert of the registry with the error's description as its message,
    // its failure reason and recovery suggestion as the informative text and
    // one "OK" button, run as runModalAlert runs it.
    void presentError(const Error& error, WindowHandle window) override;
    void presentError(const Error& error, WindowHandle window, AlertCompletion completionHandler);

    // Device policies and the settings-reset alert.
    void presentPreferencesCorruptedError();
    void enforceBluetoothPolicy();
    void bluetoothCouldNotBeDisabled(const Notification& notification);
    void showBluetoothAdvice(const std::string& advice);
    [[nodiscard]] bool cameraSetupIsAcceptable();

    // Password dialogs --------------------------------------------------------------------
    // Runs modally; 1 OK, 0 Cancel. After it, enterPassword() holds the text
    // (empty after Cancel).
    int64_t showEnterPasswordDialog(const std::string& message, WindowHandle window,
        const std::optional<std::string>& windowTitle) override;
    int64_t showEnterPasswordDialogAttributedText(
        const AttributedString& message, WindowHandle window, const std::optional<std::string>& windowTitle);
    SecureString enterPassword() const override { return enterPassword_; }
    // Shows the user-name and password dialog and returns at once; `handler`
    // gets the fields and 1 (OK), 0 (Cancel) or 2 (closed by the program). A
    // new request first ends an open one with 2.
    void showEnterUsernamePasswordDialog(const std::string& message, WindowHandle window,
        const std::optional<std::string>& windowTitle, const std::string& username, UsernamePasswordHandler handler);
    void hideEnterUsernamePasswordDialog();
    // The open user-name and password dialog's window, or null.
    Window* enterUsernamePasswordDialogWindow() const { return usernamePasswordDialog_.get(); }

    // Assessment mode (the platform's session; never active on Linux).
    bool isAACEnabled() const override { return isAACEnabled_; }
    bool wasAACEnabled() const override { return wasAACEnabled_; }
    bool overrideAAC() const { return overrideAAC_; }
    // isAACEnabled: the system offers assessment mode, the setting
    // `enableMacOSAAC` asks for it and it did not fail to begin in this run.
    // Set by the assessment-mode road; once on, wasAACEnabled stays on.
    void setIsAACEnabled(bool enabled)
    {
        isAACEnabled_ = enabled;
        wasAACEnabled_ = wasAACEnabled_ || enabled;
    }
    void updateAACAvailablility();
    // AssessmentModeDelegate: the session's events (QVTControllerAssessmentMode.cpp).
    void assessmentSessionWillBegin() override;
    void assessmentSessionWillEnd() override;
    void assessmentSessionDidBeginWithCallback(const Continuation& callback) override;
    void assessmentSessionFailedToBeginWithError(const Error& error, const Continuation& callback) override;
    void assessmentSessionDidEndWithCallback(const Continuation& callback) override;
    void assessmentSessionWasInterruptedWithError(const Error& error) override;

    // Quitting -------------------------------------------------------------------------------
    void setQuittingMyself(bool quittingMyself) override { quittingMyself_ = quittingMyself; }
    bool quittingMyself() const { return quittingMyself_; }
    bool isTerminating() const { return isTerminating_; }
    void setIsTerminating(bool terminating) { isTerminating_ = terminating; }
    // The application's terminate request (it passes the gate only while
    // quittingMyself is set).
    void terminate() override;
    bool alternateKeyPressed() const override { return alternateKeyPressed_; }
    // The process's exit status: not 0 when the program ended because the
    // settings file it was started with could not be opened.
    int exitStatus() const { return startFailed_ ? 1 : 0; }

    // State ------------------------------------------------------------------------------------
    bool startingUp() const { return startingUp_; }
    void setStartingUp(bool startingUp) { startingUp_ = startingUp; }
    bool startingAsExam() const { return startingAsExam_; }
    void setStartingAsExam(bool startingAsExam) { startingAsExam_ = startingAsExam; }
    bool openingSettings() const { return openingSettings_; }
    void setOpeningSettings(bool openingSettings) { openingSettings_ = openingSettings; }
    bool updateAvailable() const { return updateAvailable_; }
    // How far the update download is, as text ("" when none runs).
    std::string downloadPercentage() const { return downloadPercentage_; }
    // The bundle identifiers of the applications running and not hidden
    // when the interface was loaded.
    const std::vector<std::string>& visibleApps() const { return visibleApps_; }
    // The covering windows of inactive screens.
    const std::vector<std::unique_ptr<Window>>& inactiveScreenWindows() const { return inactiveScreenWindows_; }
    // The screen on which the exam window belongs.
    std::optional<Screen> mainScreen() const { return mainScreen_; }
    // True between the system's will-sleep and has-powered-on messages.
    static bool systemSleeping() { return systemSleeping_.load(); }
    PowerAssertionId assertionID1() const { return assertionID1_; }

    // Observer handlers (registered by awakeFromNib; each specified with its road)
    // Foreground enforcement.
    void regainActiveStatus(const Notification& notification);
    void appLaunch(const Notification& notification);
    void spaceSwitch(const Notification& notification);
    // Window watcher and display checks.
    void reassertLockdownAfterInterruption(const Notification& notification);
    void adjustScreenLocking(const Notification& notification);
    void changeMainScreen(const Notification& notification);
    void terminateQVTDueToScreenMirroringDetected(const Notification& notification);
    void conditionallyTerminateDisplayMirroring();
    // Four times a second on the main thread (every mode), and for windows
    // between its looks as soon as the window system tells they changed
    // (windowsChanged): windows of other programs that float above the exam
    // (level above 25) end their programs and the processes that started
    // them, unless they are the desktop session's own services (which stand
    // in for the system's signed software: their windows that may show text
    // of another program's go off the screen, the services stay); a second
    // such window within one period of the watcher locks the exam;
    // remote-access processes, Siri and dictation lock it too. The first
    // scan ends nothing.
    void windowWatcher();
    void windowsChanged(const Notification& notification);
    // The window manager ended or another took over: during an exam a lock reason.
    void windowManagerChanged(const Notification& notification);
    // The display did not answer for `held` (another program held it) and
    // answers again: logged, and during an exam a lock reason.
    void displayHeld(Duration held);
    void startWindowWatcher();
    void stopWindowWatcher();
    bool signedSystemExecutable(int32_t pid);
    // Whether the online displays changed since the last call (also when
    // they cannot be listed).
    bool displayConfigurationChangedSinceLastCheck();
    // An orange window over an inactive screen.
    std::unique_ptr<Window> coverInactiveScreen(const Screen& screen);
    void closeCapWindows();
    // One borderless window per screen, in screen order: Background black
    // (kind CapView), LockdownAlert red (kind CapWindow); at `windowLevel`
    // exactly, below the menu bar when `excludeMenuBar`.
    enum class CoveringWindowKind { Background = 0, LockdownAlert = 1 };
    std::vector<std::unique_ptr<Window>> fillScreensWithCoveringWindows(
        CoveringWindowKind kind, int windowLevel, bool excludeMenuBar);
    const std::vector<std::unique_ptr<Window>>& capWindows() const { return capWindows_; }
    // Process watcher.
    void startProcessWatcher();
    // Stops the process watcher, then the traffic monitor, the exam page
    // service and the camera watch, and ends the exam session.
    void stopProcessWatcher();
    // Application observers: `change` holds "new" (and "old" where the key
    // path has one).
    void observeValueForKeyPath(std::string_view keyPath, const Value& change);
    // Kiosk mode (QVTControllerKiosk.cpp). The presentation options are
    // applied through the platform; the options for a kiosk state are
    // kioskPresentationOptions(). While other programs are not allowed the
    // program's windows take raised levels ("org_tarnwick_elevateWindowLevels")
    // and the program holds the keyboard (Input::grabKeyboard), so that no
    // shortcut of the window manager switches programs; it lets go when other
    // programs are allowed and at the restore. A refused grab is logged once.
    // For as long, the window system keeps the program's windows on the
    // screen against other programs (WindowSystem::setKeepsWindowsShown;
    // during an exam a change is a lock reason, ownWindowTampered) and the
    // input other programs send to them is refused (Input::refuseSentInput).
    void QVTgotActive(const Notification& notification);
    void startKioskMode();
    void startKioskModeThirdPartyAppsAllowed(bool allowApps, bool overrideShowMenuBar);
    void switchKioskModeAppsAllowed(bool allowApps, bool overrideShowMenuBar);
    void changeWindowLevels(bool allowApps);
    void adjustModalAlertWindowLevels(bool allowSwitchToThirdPartyApps);
    void setElevateWindowLevels();
    void requestedReinforceKioskMode(const Notification& notification);
    // Skipped while the preferences window is open and in assessment mode.
    void reinforceKioskMode();
    static uint64_t kioskPresentationOptions(bool allowApps, bool showMenuBar);
    bool holdsKeyboard() const { return keyboardGrab_ != nullptr; }
    // While the program should hold the keyboard (process switching off),
    // whether it does: taken (again) where it can be; when another program
    // holds the keyboard during an exam, that locks the exam
    // ("detectedKeyboardTaken"). Run by the window watcher.
    void checkKeyboardHeld();
    bool allowSwitchToApplications() const { return allowSwitchToApplications_; }
    // The dock bar (null while the settings switch it off) and its actions.
    void openQVTDock();
    QVTDockController* dockController() const { return dockController_.get(); }
    QVTDockItemTime* qvtDockItemTime() const { return qvtDockItemTime_; }
    QVTDockItemBattery* qvtDockItemBattery() const { return qvtDockItemBattery_; }
    QVTDockItemButton* dockButtonReload() const { return dockButtonReload_; }
    void buttonPressed();
    void quitButtonPressed();
    void restartButtonPressed();
    void reloadButtonPressed();
    void batteryButtonPressed();
    // Preferences, about and help (QVTControllerPreferences.cpp).
    void openPreferences();
    void requestedShowAbout(const Notification& notification);
    void showAbout();
    void requestedShowHelp(const Notification& notification);
    void showHelp();
    void switchPluginsOn(const Notification& notification);
    void preferencesClosed(const Notification& notification);
    void preferencesClosedRestartQVT(const Notification& notification);
    void preferencesOpenedWhileStartingUpNowClosing();
    void performAfterPreferencesClosedActions();
    // The settings menu item shows only while the preferences window is open.
    bool configMenuHidden() const { return configMenuHidden_; }
    // Lock screen (QVTControllerLockScreen.cpp); lockQVT may be called on
    // any thread: it stamps the time there and handles the reason on the
    // main queue.
    void lockQVT(const Notification& notification);
    // Called by the browser before it opens the main window: an exam on the
    // list of interrupted exams is locked again (with a quit password) or
    // taken off the list (without one).
    void conditionallyLockExam();
    void lockQVTForCameraVerdict(int64_t verdict, const std::vector<std::string>& names);
    // Red windows at the screen-saver level on every screen, the lock view in
    // the first, input only for them; nothing when they are open.
    void openLockdownWindows();
    void openCoveringWindows();
    // Lifts the lock: applies the ticked overrides, then hides and unticks
    // every check box; quits instead when that box was ticked.
    void closeLockdownWindows() override;
    // The missing built-in display came back: lifts the lock without a
    // password only when that display was its one reason.
    void conditionallyCloseLockdownWindows();
    void correctPasswordEntered() override;
    static void closeCoveringWindows(std::vector<std::unique_ptr<Window>>& windows);
    // The info panel after an unlock: the lock's duration and the checks
    // switched off.
    void openInfoHUD(const std::string& text) override;
    QVTOSXLockedViewController& qvtLockedViewController();
    // The red lock windows; nullopt while unlocked.
    const std::optional<std::vector<std::unique_ptr<Window>>>& lockdownWindows() const { return lockdownWindows_; }
    // The info panel after an unlock: its text and the button that closes it.
    static constexpr std::string_view kInformationHUDLabel = "informationHUDLabel";
    static constexpr std::string_view kInformationHUDCloseButton = "informationHUDCloseButton";
    Window* informationHUD() const { return informationHUD_.get(); }
    Date didLockQVTTime() const override { return didLockQVTTime_; }
    void setDidLockQVTTime(Date date) override { didLockQVTTime_ = date; }
    Date didBecomeActiveTime() const override { return Date { didBecomeActiveTime_.load() }; }
    void setDidBecomeActiveTime(Date date) override { didBecomeActiveTime_ = date.secondsSince1970; }
    Date didResumeExamTime() const override { return didResumeExamTime_; }
    void setDidResumeExamTime(Date date) override { didResumeExamTime_ = date; }
    bool noRequiredBuiltInScreenAvailable() const { return noRequiredBuiltInScreenAvailable_; }
    // The checks the supervisor switched off on the lock screen, for the
    // rest of the session.
    struct LockOverrides {
        bool screenSharing = false;
        bool siri = false;
        bool dictation = false;
        bool specificProcesses = false;
        bool allProcesses = false;
        bool builtinDisplay = false;
    };
    LockOverrides lockOverrides() const;
    // Interrupted exams. recordRunningExam: with a quit password set, the
    // exam now starting (the setting `startURL`) goes on the list of
    // interrupted exams until removeRunningExamRecord takes it off at a
    // regular end (quit, restart, quitting instead of unlocking); without
    // one nothing is recorded. Call it once the main browser window has
    // opened (after conditionallyLockExam looked at the list). Before that
    // no exam of this run was opened, and removeRunningExamRecord removes
    // nothing.
    void recordRunningExam();
    void removeRunningExamRecord();
    const std::optional<std::string>& currentExamStartURL() const { return currentExamStartURL_; }
    // Quit and restart.
    void requestedQuit(const Notification& notification);
    void exitQVT(const Notification& notification);
    void requestedQuitWPwd(const Notification& notification);
    void requestedRestart(const Notification& notification);
    // The restart's stage after the conditional start: waits while the
    // Command key is held, then opens the main browser window again.
    void requestedRestartProcessesChecked();
    void requestedRestartProcessesCmdKeyChecked();
    bool restarting() const { return restarting_; }
    // The termination gate's steps: the exit hold (black windows on every
    // screen for at most kExitHoldSeconds while the exam page service has had
    // a client; at most once per run), and the termination after assessment
    // mode ended.
    static constexpr double kExitHoldSeconds = 10.0;
    bool beginExitHold();
    void endExitHold();
    void showExitHoldWindows();
    void terminateQVT();
    bool exitHoldActive() const { return exitHoldActive_; }
    const std::vector<std::unique_ptr<Window>>& exitHoldWindows() const { return exitHoldWindows_; }
    // The restore that gives the machine back, in its fixed order; each step
    // is told to the step observer ("restore N: ...").
    void applicationWillTerminateProceed();
    // The signals that would end the process. While an exam runs SIGINT and
    // SIGQUIT change nothing (logged); SIGTERM and SIGHUP, and any of the
    // four outside an exam, take the road of a quit that needs no password,
    // without the exit hold. An exam ended that way counts as interrupted:
    // its lock-log line says so, and its record on the list of interrupted
    // exams stays, so that its next start locks. An alert or dialog of the
    // quit road open then is closed first (also when the program is already
    // ending, as behind the alert that explains a failed start), so that
    // its road goes on to the restore and the seal.
    void receivedTerminationSignal(TerminationSignal signal);
    // The program lost its connection to the display (another client ended
    // it) and the process is ending: what can be done without a display is
    // done now, at once (the restore, the log's upload and seal), the exam
    // counting as interrupted.
    void displayConnectionLost();
    // From the start of system monitoring until the restore.
    bool examRunning() const { return windowWatchTimer_ != nullptr && !restoreDone_; }
    bool examInterrupted() const { return examInterrupted_; }
    bool touchBarDetected() const { return touchBarDetected_; }
    // The applications running when the restore unhid them.
    const std::vector<RunningApplication>& runningAppsWhileTerminating() const { return runningAppsWhileTerminating_; }

    // Loggers (QVTControllerLogging.cpp) -------------------------------------------------------
    void initializeTemporaryLogger();
    void initializeLogger();
    void uploadLogsFromPreviousSessions();
    void uploadCurrentSessionLog();
    void sealLogFolder();
    QVTSessionLogging& sessionLogging();
    // The protected log could not be written: told once per run in an alert;
    // the exam goes on.
    void logCannotBeWritten(const std::string& reason);

    // Start-up chain (QVTControllerStartup.cpp) ---------------------------------------------------
    // Each stage calls the next through the continuation it was given;
    // stages stop silently while settings are being opened.
    void applicationDidFinishLaunchingProceed();
    // The update check, then the conditional start.
    void didFinishLaunchingWithSettings();
    // The conditional start: checks that may end the program, prohibited
    // applications and processes (the window waits for them), then the
    // assessment-mode hand-off with `callback`.
    void conditionallyInitQVTWithCallback(Continuation callback);
    // Drops from `processes` ({"PID", "name"}) those that have ended.
    Value::Array checkProcessesRunning(Value::Array processes);
    // The prohibited-processes window closed: with a callback the conditional
    // start goes on.
    void closeProcessListWindowWithCallback(Continuation callback);
    // Closes the prohibited-processes window without continuing the start.
    void closeProcessListWindow();
    // The assessment-mode hand-off; runs once per start or restart.
    void conditionallyInitQVTProcessesCheckedWithCallback(Continuation callback);
    // The lockdown, then `callback`.
    void initQVTProcessesCheckedWithCallback(Continuation callback);
    // The first page and the exam session's begin.
    void didFinishLaunchingWithSettingsProcessesChecked();
    void startSystemMonitoring();
    void terminateAllInstalledBrowser();
    void startNetworkTrafficMonitor();
    void performAfterStartActions();
    void checkForMediaPermission();
    void closeDueToCaptureMediaPermission();
    // An alert whose only button ("Quit") ends the program.
    void showModalQuitAlert(const std::string& title, const std::string& text);
    // Whether ending means ending the exam session (not the program).
    bool quitSession() const;
    void quitQVTOrSession();
    // The BSD process list: {"PID", "name"} for every process.
    Value::Array getProcessArray() const;
    std::optional<std::string> assessmentURL() const { return assessmentURL_; }

    // Application termination (QVTControllerForeground.cpp) ---------------------------------------
    // Every kill goes through the kill guard of platform/system. killProcess
    // and killProcessWithPID may run on the process watcher's queue; the
    // lists below are kept under one lock.
    //
    // Ends an application at once: 0 when ended or spared (overridden), -99
    // when it had already ended, -1 when the kill failed. A failure that
    // leaves a program of the candidate running locks the exam (once per
    // program).
    int64_t killApplication(const RunningApplication& application);
    // Ends a process ({"name", "PID"}, optionally "URL" and "bundleID"): 0
    // when ended or spared (a pid below 1, this program or one it started, a
    // service of the desktop session, another user's process, an overridden
    // one), else -1. `executablePath`, when given, must still be the
    // process's executable (else its pid went to another program).
    int64_t killProcessWithPID(int32_t pid, const std::string& name, const std::string& executablePath);
    int64_t killProcess(Value record, const std::string& executablePath = {});
    // No for EPERM and ESRCH (not signalled, or gone); else whether the
    // process is the candidate's.
    bool failedKillLeftProcessRunning(int32_t pid, int errorNumber);
    bool processIsOwnedByCurrentUser(int32_t pid);
    bool isOverriddenProhibitedProcess(const Value& record) const;
    static std::string displayNameForTerminatedProcess(
        const Value& record, const RunningApplication* application, const std::string& appURL);
    // Copies of the lists (any thread).
    Value::Array runningProhibitedProcessesCopy() const;
    Value::Array overriddenProhibitedProcesses() const;
    std::vector<std::string> terminatedProcessesExecutableURLs() const;
    void addTerminatedProcessExecutableURL(const std::string& url);
    // Appends the records to the overridden processes; answers the whole list.
    Value::Array addOverriddenProhibitedProcesses(const Value::Array& records);
    QVTProcessWatcher& processWatcher();
    // The update manifest's address (the build's LORVANE_UPDATE_URL; empty:
    // no update check), its time-out and the trust of the installer's server.
    void setUpdateURLForTesting(std::string url, Duration timeout, std::optional<std::string> caFile);
    // An update's download running (true) or over, as the update check leaves it.
    void setUpdateAvailableForTesting(bool available) { updateAvailable_ = available; }

    // Environment checks and the pasteboard (QVTControllerEnvironment.cpp) -------------------
    void checkMinMacOSVersion();
    // True when the program runs from an installed place; ends the program
    // when it does not and the settings require it.
    bool installedInApplicationsFolder();
    bool isInApplicationsFolder(const std::string& path);
    // True when the program runs only the system's code and its own, on a
    // display that shows its own screen; ends the program (the alert says
    // why) when it does not, or when what shows the display cannot be told.
    bool runsOnWhatItChecked();
    // The installed places for a candidate's text, e.g. "/usr or /opt".
    std::string installationFoldersText();
    bool alternateKeyCheck();
    void appSwitcherCheck();
    void forceQuitWindowCheck();
    bool forceQuitWindowOpen();
    void clearPasteboardSavingCurrentString();
    void clearPasteboardCopyingBrowserExamKey();

    // Settings arrival (QVTControllerSettingsArrival.cpp), as the browser calls it ----------
    void additionalScreenConnected();
    void didOpenSettings();
    // Opens the settings file at `path` now.
    void openFile(const std::string& path);
    // The settings-file reader's answer for a file openFile handed it.
    void storeNewQVTSettingsSuccessful(const Error* error);
    // Forwards to the settings-file controller.
    void storeNewQVTSettings(const Data& settingsData, bool forEditing, bool forceConfiguringClient,
        bool showReconfiguredAlert, std::function<void(const Error*)> callback);

    // Covering windows.
    void coverScreens();
    void coverInactiveScreens(const std::vector<Screen>& screens);

    // The dock's reload button.
    void reloadButtonEnabled(bool enabled);

    // Closes the about window when it is visible.
    void closeAboutWindow();

    // Records why the program ends in the session state.
    void setClosingReason(const std::string& reason);

    // Tests ---------------------------------------------------------------------------------------
    // Every step of the class initialisation, init and awakeFromNib, and
    // every observer delivery ("<handler> <notification name>"), as it happens.
    using StepObserver = std::function<void(const std::string& step)>;
    static void setStepObserverForTesting(StepObserver observer);

private:
    // The step observer's line for `step`, when one is installed.
    static void step(const std::string& step);
    // Registers a handler of the default centre (or of a workspace or
    // application feed) that calls `handler` with the notification.
    void observe(std::string_view name, const void* sender, void (QVTController::*handler)(const Notification&),
        std::string_view handlerName);
    void observeFeed(Feed<>& feed, std::string_view name, void (QVTController::*handler)(const Notification&),
        std::string_view handlerName);
    void observeApplicationFeed(Feed<RunningApplication>& feed, std::string_view name,
        void (QVTController::*handler)(const Notification&), std::string_view handlerName);
    void deliver(void (QVTController::*handler)(const Notification&), std::string_view handlerName,
        const Notification& notification);

    KeyEventDisposition handleKeyEvent(const KeyEvent& event);
    SleepReply mySleepCallBack(SystemPowerMessage message);

    void dropUnrunAlert(WindowHandle window);
    // A dialog the user must answer stands above every window the program
    // shows: its level becomes the highest of theirs (a window of a higher
    // level than the dialog's own, or one raised under settings that no
    // longer raise levels, such as new client settings just stored).
    void raiseAboveTheProgramsWindows(WindowHandle dialog);
    void adjustAboutWindowLevel(bool allowApps);
    // Takes the keyboard (once) or lets it go.
    void holdKeyboard(bool hold);
    void releaseKeyboard();
    void keepOwnWindows(bool keep);
    // Another program unmapped, lowered or moved one of the program's
    // windows (shown again already): logged with what happened, and during
    // an exam a lock reason (the program that did it cannot be told).
    void ownWindowTampered(const WindowTampering& tampering);
    void bringMainBrowserWindowToFront();
    std::string backToStartTitle() const;
    // The resources' image of that name; a missing one is logged as an error.
    Image resourceImage(std::string_view name) const;
    void scheduleReinforceAfterPreferences();
    // Whether the password typed into the password dialog (enterPassword)
    // hashes to `storedHash` (lowercase or uppercase hexadecimal SHA-256).
    bool enteredPasswordMatchesHash(const std::string& storedHash) const;
    // Explains a failed start before the restore; false when the start did not fail.
    bool explainFailedStart();
    // Ends the innermost modal run when a run of the quit road is open;
    // answers whether it did.
    bool closeQuitRoadModalRun(const std::string& signalName);
    // Counts a modal run of the quit road (an alert or dialog whose answer
    // the road to the end waits for) for its length.
    class QuitRoadModalRun {
    public:
        explicit QuitRoadModalRun(int& runs)
            : runs_(runs)
        {
            ++runs_;
        }
        ~QuitRoadModalRun() { --runs_; }
        QuitRoadModalRun(const QuitRoadModalRun&) = delete;
        QuitRoadModalRun& operator=(const QuitRoadModalRun&) = delete;

    private:
        int& runs_;
    };

    // Start-up chain.
    void didFinishLaunchingWithSettingsUpdateChecked();
    void startUpdateDownload(const std::string& url);
    void updateDownloadFinished(const std::string& path);
    // A stage stops while settings are being opened; a file waiting to be
    // opened during start-up is opened then, so that the start goes on.
    void stopForOpeningSettings(const char* stage);
    void continueWithStoredSettings();
    void requestCaptureAuthorisation(MediaKind kind, int attemptsLeft);
    AssessmentMode& assessmentMode();
    bool assessmentModeAvailable();
    // Ends the open user-name and password dialog with `returnCode` and
    // hands the fields to its handler.
    void endUsernamePasswordDialog(int64_t returnCode);

    Platform platform_;
    QVTControllerNeighbours neighbours_;
    NotificationCenter& center_;

    std::unique_ptr<QVTOSXConfigFileController> configFileController_;
    std::unique_ptr<BrowserControllerServices> browserController_;
    std::unique_ptr<PreferencesControllerServices> preferencesController_;
    std::unique_ptr<AboutWindowController> aboutWindowController_;
    std::unique_ptr<HUDController> hudController_;
    std::unique_ptr<QVTSystemManager> systemManager_;

    // Alert registry: the windows of the open alerts, in the order they were
    // made; those made in this turn of the main loop and not run yet.
    std::vector<WindowHandle> modalAlertWindows_;
    std::set<uint64_t> alertsAwaitingRun_;

    // Password dialogs.
    SecureString enterPassword_;
    std::unique_ptr<Window> usernamePasswordDialog_;
    UsernamePasswordHandler senderModalDelegate_;

    // Birth.
    bool startingUp_ = false;
    bool startingAsExam_ = false;
    bool openingSettings_ = false;
    bool updateAvailable_ = false;
    std::string downloadPercentage_;
    bool quittingMyself_ = false;
    // The settings file of the start could not be opened: the program ends.
    bool startFailed_ = false;
    bool isTerminating_ = false;
    bool isAACEnabled_ = false;
    bool wasAACEnabled_ = false;
    bool alternateKeyPressed_ = false;
    bool f3Pressed_ = false;
    bool observingBluetooth_ = false;
    std::vector<std::string> visibleApps_;
    std::vector<std::unique_ptr<Window>> inactiveScreenWindows_;
    std::vector<std::unique_ptr<Window>> capWindows_;
    // Window watcher and display check.
    void scanWindows();
    // With screen sharing blocked: the candidate's programs connected to the
    // display that take connections from beyond this computer's loopback or
    // hold a connection to another computer are ended, and the exam locks.
    void checkScreenServedElsewhere();
    // What a program connected to the display does beyond loopback, for the
    // log; empty when nothing.
    static std::string reachBeyondLoopback(const std::vector<ProcessSocket>& sockets);
    std::set<int32_t> reportedScreenServers_;
    bool reportedDisplayClientsUnknown_ = false;
    std::unique_ptr<Timer> windowWatchTimer_;
    bool checkingForWindows_ = false;
    // Whether the workspace's shown-window guard takes a window of another
    // program off the screen at once: as the last scan would have ended its
    // program. Read on the guard's thread.
    std::shared_ptr<std::atomic<bool>> windowGuardArmed_ = std::make_shared<std::atomic<bool>>(false);
    // The processes whose floating windows are accepted, with the executable
    // each ran when accepted (a pid given to another program is accepted no
    // more); nothing before the first scan.
    std::optional<std::map<int32_t, std::string>> systemProcessPIDs_;
    // Windows above the others whose process cannot be found: each is
    // reported once, and taken off the screen on every scan it shows.
    std::set<uint32_t> reportedWindowsWithoutProcess_;
    void takeServiceWindowOffScreen(const WindowListEntry& window, bool spared);
    // Whether a program other than this one, its descendants and the
    // session's services is a client of the display (unknown counts as yes):
    // asked once per scan, when a service's panel shows over the exam.
    bool otherProgramsOnTheDisplay();
    std::optional<bool> otherProgramsOnTheDisplay_;
    void countWindowOffences(const std::vector<std::string>& offenders);
    // Windows of session services that are none of their kinds, reported once.
    std::set<uint32_t> reportedServiceWindows_;
    // Programs ended for a window over the exam, with the time they were ended.
    std::map<int32_t, Duration> windowOffenders_;
    std::optional<Duration> lastWindowOffence_;
    std::string repeatedWindowOffender_;
    bool windowManagerLost_ = false;
    Duration displayHeldFor_ {};
    int32_t qvtPID_ = 0;
    std::string lastDisplayConfigurationSignature_;
    std::optional<Screen> mainScreen_;
    std::optional<RunningApplication> qvtInstance_;
    PowerAssertionId assertionID1_ = 0;
    std::optional<KeyEvent> keyboardEventReturnKey_;
    static std::atomic<bool> systemSleeping_;

    std::vector<NotificationCenter::Observation> observations_;
    std::vector<FeedSubscription> subscriptions_;
    FeedSubscription screenIsUnlockedSubscription_;
    // Quit and restore.
    bool exitHoldActive_ = false;
    bool exitHoldDone_ = false;
    std::vector<std::unique_ptr<Window>> exitHoldWindows_;
    std::unique_ptr<Timer> exitHoldTimer_;
    std::vector<RunningApplication> runningAppsWhileTerminating_;
    bool touchBarDetected_ = false;
    // A quit road's dialog or alert is open: another quit request waits for it.
    bool quitDialogOpen_ = false;
    // The quit road's alerts and dialogs running modally now (nested runs
    // count each): a termination signal closes the innermost.
    int quitRoadModalRuns_ = 0;
    bool restoreDone_ = false;
    // The exam ended by a signal or a lost display, not by a quit of its own.
    bool examInterrupted_ = false;
    // Kiosk mode and the dock.
    bool allowSwitchToApplications_ = false;
    std::unique_ptr<QVTDockController> dockController_;
    QVTDockItemTime* qvtDockItemTime_ = nullptr;
    QVTDockItemBattery* qvtDockItemBattery_ = nullptr;
    QVTDockItemButton* dockButtonReload_ = nullptr;
    // Preferences hand-off.
    bool configMenuHidden_ = true;
    std::unique_ptr<Timer> reinforceAfterPreferencesTimer_;
    std::unique_ptr<KeyEventHook> keyMonitor_;
    // The keyboard grab while process switching is off.
    std::unique_ptr<KeyEventHook> keyboardGrab_;
    bool keyboardGrabRefusalLogged_ = false;
    // Process switching is off: the program should hold the keyboard.
    bool keyboardWanted_ = false;
    std::unique_ptr<KeyEventHook> sentInputRefusal_;
    std::unique_ptr<SystemPowerRegistration> rootPort_;
    std::vector<RunningApplication> lastRunningApplications_;
    uint64_t lastPresentationOptions_ = 0;
    // Start-up chain and settings arrival.
    bool launchProceeded_ = false;
    std::optional<std::string> openingSettingsFileURL_;
    std::optional<std::string> assessmentURL_;
    // The assessment URL came from a launch link (not from the settings).
    bool assessmentURLFromLaunchLink_ = false;
    Value::Array runningProcesses_;
    // Application termination: the lists reached from the watcher queue and
    // the main thread.
    mutable std::mutex killMutex_;
    Value::Array runningProhibitedProcesses_;
    std::vector<std::string> terminatedProcessesExecutableURLs_;
    Value::Array overriddenProhibitedProcesses_;
    std::unique_ptr<QVTProcessWatcher> processWatcher_;
    // The last application whose launch was reported.
    std::optional<RunningApplication> launchedApplication_;
    bool conditionalInitAfterProcessesChecked_ = false;
    bool restarting_ = false;
    bool overrideAAC_ = false;
    bool allowScreenSharing_ = false;
    bool allowSiri_ = false;
    bool allowDictation_ = false;
    std::unique_ptr<AssessmentModeManager> assessmentModeManager_;
    std::string updateURL_;
    Duration updateManifestTimeout_;
    std::optional<std::string> updateCAFile_;
    std::unique_ptr<QVTUpdateManifestFetch> updateManifestFetch_;
    std::unique_ptr<QVTUpdateDownload> updateDownload_;
    std::unique_ptr<Timer> conditionalStartTimer_;
    std::unique_ptr<Timer> afterStartActionsTimer_;
    std::unique_ptr<Timer> pendingFileTimer_;
    std::unique_ptr<Timer> reconfiguredQuitTimer_;
    std::unique_ptr<Timer> detectScreenMirroringTimer_;
    // Environment checks.
    uint64_t enforceMinMacOSVersion_ = 0;
    bool forceAppFolder_ = false;
    bool cmdKeyDown_ = false;
    // Why the start ended for what the program runs on or beside (empty: it did not).
    std::string foreignCode_;
    std::optional<DisplayServerCheck> refusedDisplay_;
    // Loggers.
    std::unique_ptr<QVTSessionLogging> sessionLogging_;
    bool logFailureTold_ = false;
    // Lock screen.
    enum class LockReason {
        UserSwitch, ReOpenedExam, ScreenSharing, Siri, Dictation, Processes, Stopped, BuiltinDisplay, Camera, Keyboard,
        WindowsOverExam, WindowManager, OwnWindow, DisplayHeld
    };
    void handleLockNotification(const std::string& name);
    // The reasons of screen sharing, Siri, dictation and prohibited processes.
    void lockForDetection(LockReason reason, bool& detected, int64_t& counter, bool overridden, const char* title,
        const std::string& message, const std::string& logLine, const char* reminder, std::vector<CheckBox*> boxes);
    void lockForMissingBuiltinDisplay();
    std::string describeRunningProhibitedProcesses();
    std::unique_ptr<QVTOSXLockedViewController> qvtLockedViewController_;
    std::optional<std::vector<std::unique_ptr<Window>>> lockdownWindows_;
    std::optional<uint64_t> lockdownModalSession_;
    std::set<LockReason> lockReasons_;
    std::unique_ptr<Window> informationHUD_;
    Date didLockQVTTime_ {};
    Date didResignActiveTime_ {};
    std::atomic<double> didBecomeActiveTime_ { 0 };
    Date didResumeExamTime_ {};
    bool reOpenedExamDetected_ = false;
    bool screenSharingDetected_ = false;
    bool siriDetected_ = false;
    bool dictationDetected_ = false;
    bool processesDetected_ = false;
    bool builtinDisplayNotAvailableDetected_ = false;
    bool noRequiredBuiltInScreenAvailable_ = false;
    bool screenSharingCheckOverride_ = false;
    bool siriCheckOverride_ = false;
    bool dictationCheckOverride_ = false;
    bool processCheckSpecificOverride_ = false;
    std::atomic<bool> processCheckAllOverride_ { false };
    bool builtinDisplayEnforceOverride_ = false;
    int64_t screenSharingLogCounter_ = 0;
    int64_t siriLogCounter_ = 0;
    int64_t dictationLogCounter_ = 0;
    int64_t prohibitedProcessesLogCounter_ = 0;
    std::optional<std::string> currentExamStartURL_;
    // Completions held by queued work learn from this that the controller is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
