// Quit, restart and restore: the roads to the end (quit control, confirmation,
// immediate quit), the termination gate with the exit hold and the end of
// assessment mode, the restore that gives the machine back, and the restart
// of the exam session in place.

#include "app/QVTController.h"

#include "app/AssessmentModeManager.h"
#include "app/BrowserControllerServices.h"
#include "app/CoveringWindows.h"
#include "app/MonitoringServices.h"
#include "app/QVTOSXLockedViewController.h"
#include "app/QVTSystemManager.h"
#include "global/QVTSessionState.h"
#include "logging/core/DDLog.h"
#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <typeinfo>

namespace lorvane {
namespace {

QVTEncryptedUserDefaults& settings()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

constexpr std::string_view kExitHoldText = "Lorvane is closing, please wait\u2026";
// Collection behaviour of the hold windows: on every Space, stationary.
constexpr uint64_t kExitHoldCollectionBehavior
    = kWindowCollectionBehaviorCanJoinAllSpaces | kWindowCollectionBehaviorStationary;

std::string asciiLowercase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A terminated item as a path: a file URL or an absolute path; nullopt for
// anything else.
std::optional<std::string> pathOfTerminatedItem(const std::string& item)
{
    constexpr std::string_view kFileScheme = "file://";
    if (item.starts_with(kFileScheme))
        return item.substr(kFileScheme.size());
    if (item.starts_with("/"))
        return item;
    return std::nullopt;
}

}

bool QVTController::enteredPasswordMatchesHash(const std::string& storedHash) const
{
    std::string typed = QVTKeychainManager::generateSHAHashString(enterPassword_.view());
    std::string stored = asciiLowercase(storedHash);
    return constantTimeEquals(std::span(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()),
        std::span(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
}

void QVTController::setClosingReason(const std::string& reason)
{
    QVTSessionState::setClosingReason(reason);
}

void QVTController::terminate()
{
    platform_.application.terminate();
}

// Roads to the end -----------------------------------------------------------------------------------

void QVTController::exitQVT(const Notification& notification)
{
    const std::string hash = settings().secureStringForKey(prefixKey("hashedQuitPassword")).value_or("");
    if (!settings().secureBoolForKey(prefixKey("allowQuit")))
        return;
    if (quitDialogOpen_ || quittingMyself_) {
        DDLogWarn("Quit requested again while the quit is already under way: ignored");
        return;
    }
    const bool preferencesOpen = preferencesController().preferencesAreOpen();
    WindowHandle parent
        = preferencesOpen ? preferencesController().preferencesWindow() : browserController().mainBrowserWindow();
    platform_.application.activateIgnoringOtherApps();
    if (hash.empty()) {
        requestedQuitWPwd(notification);
        return;
    }
    quitDialogOpen_ = true;
    int64_t answer = 0;
    {
        QuitRoadModalRun run(quitRoadModalRuns_);
        answer = showEnterPasswordDialog("Enter quit password:", parent, std::string());
    }
    quitDialogOpen_ = false;
    if (answer != 1)
        return;
    const bool match = enteredPasswordMatchesHash(hash);
    enterPassword_.clear();
    if (match) {
        setClosingReason("Quit password entered");
        quittingMyself_ = true;
        terminate();
        return;
    }
    Alert alert = newAlert();
    alert.messageText = "Wrong Quit Password";
    alert.informativeText = "If you don't enter the correct quit password, then you cannot quit QVT.";
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Warning;
    QuitRoadModalRun run(quitRoadModalRuns_);
    runModalAlert(alert, parent, [](ModalResponse) { });
}

void QVTController::requestedQuitWPwd(const Notification&)
{
    if (quitDialogOpen_ || quittingMyself_) {
        DDLogWarn("Quit requested again while the quit is already under way: ignored");
        return;
    }
    platform_.application.activateIgnoringOtherApps();
    Alert alert = newAlert();
    alert.messageText = "Quit Lorvane";
    alert.informativeText = "Are you sure you want to quit QVT?";
    alert.addButtonWithTitle("Quit");
    alert.addButtonWithTitle("Cancel");
    alert.alertStyle = AlertStyle::Warning;
    quitDialogOpen_ = true;
    QuitRoadModalRun run(quitRoadModalRuns_);
    runModalAlert(alert, browserController().mainBrowserWindow(),
        [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse response) {
            if (!alive.lock())
                return;
            quitDialogOpen_ = false;
            if (response != kAlertFirstButtonReturn)
                return;
            setClosingReason(
                QVTSessionState::exitQVTFromBrowser() ? "Quit URL - confirmed by candidate" : "Quit confirmed by candidate");
            if (preferencesController().preferencesAreOpen()) {
                preferencesController().quitQVT();
                return;
            }
            quittingMyself_ = true;
            terminate();
        });
}

void QVTController::requestedQuit(const Notification&)
{
    if (QVTSessionState::closingReason().empty())
        setClosingReason("Quit requested");
    quittingMyself_ = true;
    terminate();
}

void QVTController::receivedTerminationSignal(TerminationSignal signal)
{
    const std::string name(terminationSignalName(signal));
    const bool exam = examRunning();
    if (exam && (signal == TerminationSignal::Interrupt || signal == TerminationSignal::Quit)) {
        DDLogWarn("%s ignored: an exam is running, it ends only through its own quit", name.c_str());
        return;
    }
    // An alert or dialog of the quit road holds its road until it is
    // answered: the signal answers it, so that the road goes on to the
    // restore and the seal.
    const bool closedAlert = closeQuitRoadModalRun(name);
    if (quittingMyself_ || isTerminating_ || restoreDone_) {
        if (!closedAlert)
            DDLogWarn("%s received while the program is already ending: ignored", name.c_str());
        return;
    }
    if (exam) {
        DDLogError("%s received: the session ends the exam, which counts as interrupted", name.c_str());
        examInterrupted_ = true;
        qvtLockedViewController().appendErrorString(
            "The exam was interrupted: the program was ended (" + name + ")\n", platform_.runtime.wallNow());
        setClosingReason("Exam interrupted (" + name + ")");
    } else {
        DDLogInfo("%s received: quitting", name.c_str());
        if (QVTSessionState::closingReason().empty())
            setClosingReason("Quit requested (" + name + ")");
    }
    quittingMyself_ = true;
    if (closedAlert) {
        // The closed run unwinds first: the termination runs in the main
        // loop it returns to, not inside the alert's own.
        platform_.runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                terminate();
        });
        return;
    }
    terminate();
}

bool QVTController::closeQuitRoadModalRun(const std::string& signalName)
{
    Window* modal = platform_.windowSystem.modalWindow();
    if (quitRoadModalRuns_ == 0 || !modal)
        return false;
    DDLogWarn("%s received while an alert of the quit is open: the alert is closed and the quit goes on",
        signalName.c_str());
    platform_.windowSystem.stopModal(kModalResponseAbort);
    return true;
}

void QVTController::displayConnectionLost()
{
    if (restoreDone_)
        return;
    DDLogError("The connection to the display was closed by another program: the exam ends%s",
        examRunning() ? " and counts as interrupted" : "");
    if (examRunning()) {
        examInterrupted_ = true;
        qvtLockedViewController().appendErrorString(
            "The exam was interrupted: the program lost its display\n", platform_.runtime.wallNow());
        setClosingReason("Exam interrupted (display connection closed)");
    }
    quittingMyself_ = true;
    isTerminating_ = true;
    applicationWillTerminateProceed();
}

// Termination gate ----------------------------------------------------------------------------------------

TerminateReply QVTController::applicationShouldTerminate()
{
    // The program ends only when it decided so itself.
    if (!quittingMyself_) {
        DDLogWarn("Refusing a termination the program did not decide");
        return TerminateReply::Cancel;
    }
    if (exitHoldActive_)
        return TerminateReply::Cancel;
    // An interrupted exam has only the time the session gives it.
    if (!examInterrupted_ && beginExitHold())
        return TerminateReply::Cancel;
    // An assessment session begun in this run is ended before the program
    // ends, also when a later settings change switched assessment mode off.
    if (wasAACEnabled_ && !isTerminating_ && assessmentModeManager_ && assessmentModeManager_->isSessionActive()) {
        isTerminating_ = true;
        browserController().closeAllBrowserWindows();
        (void)assessmentModeManager_->endAssessmentModeWithCallback([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                terminateQVT();
        });
        return TerminateReply::Cancel;
    }
    return TerminateReply::Now;
}

void QVTController::terminateQVT()
{
    DDLogInfo("Terminating QVT after ending Assessment Mode");
    terminate();
}

bool QVTController::beginExitHold()
{
    if (exitHoldDone_ || isTerminating_ || !monitoring().examPageHasConnected())
        return false;
    exitHoldDone_ = true;
    exitHoldActive_ = true;
    if (QVTSessionState::closingReason().empty())
        setClosingReason("Quit requested");
    DDLogInfo("Holding exit %.0f s so the assessment app can collect the closing reason: %s", kExitHoldSeconds,
        QVTSessionState::closingReason().c_str());
    showExitHoldWindows();
    // Common modes: the hold also ends while a modal window runs.
    exitHoldTimer_ = platform_.runtime.scheduleMainTimer(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kExitHoldSeconds)), Duration::zero(),
        RunLoopMode::Common, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                endExitHold();
        });
    return true;
}

void QVTController::endExitHold()
{
    exitHoldActive_ = false;
    // The hold windows go before the termination, so that no alert of the
    // termination can hide behind them.
    for (const auto& window : exitHoldWindows_)
        window->orderOut();
    DDLogInfo("Exit hold over, quitting");
    quittingMyself_ = true;
    terminate();
}

void QVTController::showExitHoldWindows()
{
    exitHoldWindows_.clear();
    for (const Screen& screen : platform_.displays.screens()) {
        std::unique_ptr<Window> window = platform_.windowSystem.createWindow(QVTExitHoldWindow::spec(screen.frame));
        window->setBackgroundColor(Color::blackColor());
        window->setLevelExact(kScreenSaverWindowLevel);
        window->setCollectionBehavior(kExitHoldCollectionBehavior);
        window->setFrame(screen.frame);
        View& content = window->contentView();
        const Rect bounds = content.bounds();
        const Point centre { bounds.size.width / 2, bounds.size.height / 2 };
        const Size spinner = ProgressIndicator::kSpinningSize;
        // The indicator's centre 24 points above the content's centre; the
        // label's top 16 points below the indicator's bottom.
        const Rect spinnerFrame(
            centre.x - spinner.width / 2, centre.y + 24 - spinner.height / 2, spinner.width, spinner.height);
        auto indicator = std::make_unique<ProgressIndicator>("exitHoldProgressIndicator", spinnerFrame);
        indicator->setDarkAppearance(true);
        indicator->startAnimation();
        content.addSubview(std::move(indicator));
        AttributedString text;
        text.append(std::string(kExitHoldText), Font { {}, 22, FontWeight::Medium }, Color::whiteColor());
        const Size textSize = platform_.windowSystem.textSize(text, 0);
        const double labelTop = spinnerFrame.origin.y - 16;
        auto label = std::make_unique<Label>("exitHoldLabel",
            Rect(centre.x - textSize.width / 2, labelTop - textSize.height, textSize.width, textSize.height));
        label->setAttributedStringValue(std::move(text));
        label->setAlignment(TextAlignment::Center);
        content.addSubview(std::move(label));
        window->makeKeyAndOrderFront();
        exitHoldWindows_.push_back(std::move(window));
    }
}

// Termination ------------------------------------------------------------------------------------------------

void QVTController::applicationWillTerminate()
{
    isTerminating_ = true;
    platform_.application.activateIgnoringOtherApps();
    browserController().closeAllBrowserWindows();
    browserController().resetBrowser();
    DDLogInfo("Cookies, caches and credential stores were reset");
    step("terminate: browser windows closed, browser session reset");
    // The alert that explains a failed start blocks (no sheet: the browser
    // windows are gone); the restore follows its dismissal.
    (void)explainFailedStart();
    applicationWillTerminateProceed();
}

bool QVTController::explainFailedStart()
{
    std::string messageText;
    std::string informativeText;
    if (enforceMinMacOSVersion_) {
        messageText = "Not Running Minimal System Version!";
        informativeText = "Current QVT settings require at least the system version "
            + std::to_string(enforceMinMacOSVersion_) + ", but your system is older. QVT will quit!";
    } else if (forceAppFolder_) {
        const std::string folders = installationFoldersText();
        messageText = "QVT Not Installed in " + folders + "!";
        informativeText = "QVT has to be installed in " + folders + " in order for all features to work correctly. "
                          "Install the 'Lorvane' program there and make sure that you don't have any other versions "
                          "of QVT installed on this computer. QVT will quit now.";
    } else if (!foreignCode_.empty()) {
        messageText = "Another Program's Code Runs Inside QVT!";
        informativeText = "QVT cannot hold an exam while code that belongs neither to this computer's system nor to QVT "
                          "runs inside it ("
            + foreignCode_
            + "). Start QVT from the desktop's menu or by opening the exam's file, without tools that change how "
              "programs start. QVT will quit now.";
    } else if (refusedDisplay_) {
        const bool nested = refusedDisplay_->verdict == DisplayServerCheck::Verdict::Nested;
        messageText = nested ? "Display Shown Inside Another Display!" : "Display Cannot Be Checked!";
        informativeText = (nested ? std::string("QVT cannot hold an exam on a display whose screen is shown as a window "
                                                "of another display (")
                                  : std::string("QVT cannot hold an exam on a display when it cannot tell what shows "
                                                "its screen ("))
            + refusedDisplay_->evidence + "). Start QVT on this computer's own desktop. QVT will quit now.";
    } else if (cmdKeyDown_) {
        messageText = "Holding Super Key Not Allowed!";
        informativeText
            = "Holding the Super key down while starting QVT is not allowed. Restart QVT without holding any keys.";
    } else {
        // Nothing failed: no alert is made, none is listed as open.
        return false;
    }
    Alert alert = newAlert();
    alert.messageText = std::move(messageText);
    alert.informativeText = std::move(informativeText);
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    step("terminate: failed start explained (" + alert.messageText + ")");
    QuitRoadModalRun run(quitRoadModalRuns_);
    runModalAlert(alert, WindowHandle(), [](ModalResponse) { });
    return true;
}

void QVTController::applicationWillTerminateProceed()
{
    if (restoreDone_)
        return;
    restoreDone_ = true;

    screenIsUnlockedSubscription_.reset();
    step("restore 1: screen unlock no longer observed");
    monitoring().stopBlockingLockScreenShortcut();
    releaseKeyboard();
    step("restore 2: lock screen shortcut guard stopped, keyboard released");
    monitoring().restoreBluetoothStateAfterSession();
    step("restore 3: Bluetooth restored");
    monitoring().logSessionMetadata();
    step("restore 4: exam page report logged");
    try {
        uploadCurrentSessionLog();
    } catch (const std::exception& exception) {
        DDLogError("Could not upload the current session log: %s", exception.what());
    }
    step("restore 5: current log uploaded");
    const bool screenCaptureRestored = systemManager().restoreScreenCapture();
    DDLogInfo("Success of restoring SC: %d", screenCaptureRestored ? 1 : 0);
    step("restore 6: screen capture restored");
    stopWindowWatcher();
    stopProcessWatcher();
    step("restore 7: watchers stopped");
    keyboardEventReturnKey_.reset();
    step("restore 8: synthetic Return key released");
    // Whatever the lockdown changed is put back, whether or not assessment
    // mode was asked for.
    bool systemSettingsRestored = true;
    if (systemManager().restorePending()) {
        systemSettingsRestored = systemManager().restoreSystemSettings();
        touchBarDetected_ = systemManager().killTouchBarAgent() || touchBarDetected_;
        step("restore 9: system settings restored");
    } else {
        step("restore 9: no system setting to restore");
    }
    if (examInterrupted_) {
        step("restore 10: the exam was interrupted, its record stays");
    } else {
        removeRunningExamRecord();
        step("restore 10: interrupted-exam record removed");
    }

    try {
        DDLogInfo("These processes were terminated by QVT during this session: %zu",
            terminatedProcessesExecutableURLs_.size());
        std::vector<std::string> unique;
        for (const std::string& item : terminatedProcessesExecutableURLs_) {
            if (std::find(unique.begin(), unique.end(), item) == unique.end())
                unique.push_back(item);
        }
        for (const std::string& item : unique)
            DDLogInfo("These unique processes were terminated by QVT during this session: %s", item.c_str());
        step("restore 12: terminated processes listed");
        for (const std::string& item : unique) {
            std::optional<std::string> path = pathOfTerminatedItem(item);
            if (!path) {
                DDLogError("Not an NSURL, so not restarting: %s (%s)", item.c_str(), "string");
                continue;
            }
            const std::string extension = std::filesystem::path(*path).extension().string();
            if (extension == ".app" || extension == ".desktop") {
                DDLogInfo("Trying to restart terminated process with bundle URL %s", path->c_str());
                platform_.workspace.launchApplication(*path, [](const Error* error) {
                    if (error)
                        DDLogError("Error %s", error->summary().c_str());
                });
                continue;
            }
            DDLogInfo("Trying to restart terminated process %s", path->c_str());
            Error error;
            if (!platform_.workspace.startExecutable(*path, { std::string() }, &error))
                DDLogError(
                    "Error %s.  Make sure you have a valid path and arguments.", error.summary().c_str());
        }
        step("restore 13: terminated processes restarted");
        runningAppsWhileTerminating_ = platform_.workspace.runningApplications();
        for (const RunningApplication& application : runningAppsWhileTerminating_) {
            if (std::find(visibleApps_.begin(), visibleApps_.end(), application.bundleIdentifier) != visibleApps_.end()
                && application.hidden)
                (void)platform_.workspace.unhide(application.processIdentifier);
        }
        step("restore 14: hidden applications shown");
        clearPasteboardCopyingBrowserExamKey();
        settings().setSecureObject(Value(Data()), kBrowserExamKeyKey);
        step("restore 15: clipboard cleared");
        if (assertionID1_) {
            platform_.powerManagement.releaseAssertion(assertionID1_);
            assertionID1_ = 0;
        }
        step("restore 16: power assertion released");
        if (touchBarDetected_ && !systemSettingsRestored) {
            platform_.application.activateIgnoringOtherApps();
            Alert alert = newAlert();
            alert.messageText = "Cannot Restore Touch Bar Mode";
            alert.informativeText
                = "Before running QVT, you had the Touch Bar mode 'App Controls' set. QVT cannot restore this setting "
                  "automatically. You either have to restart this computer or change the setting manually in the "
                  "keyboard settings ('Touch Bar shows'). QVT will open these settings for you.";
            alert.addButtonWithTitle("OK");
            alert.addButtonWithTitle("Cancel");
            alert.alertStyle = AlertStyle::Warning;
            QuitRoadModalRun run(quitRoadModalRuns_);
            runModalAlert(alert, WindowHandle(), [](ModalResponse response) {
                if (response == kAlertFirstButtonReturn)
                    DDLogWarn("The system's keyboard settings cannot be opened on this system (unsupported)");
            });
        }
        DDLogError("---------- EXITING QVT - ENDING SESSION -------------");
        step("restore 17: session end logged");
    } catch (const std::exception& exception) {
        DDLogError("Shutdown step raised %s: %s", typeid(exception).name(), exception.what());
    } catch (...) {
        DDLogError("Shutdown step raised %s: %s", "unknown", "an exception that is not a standard exception");
    }
    DDLog::flushLog();
    try {
        sealLogFolder();
    } catch (const std::exception& exception) {
        DDLogError("Could not seal the log folder: %s", exception.what());
    }
    step("restore 18: log flushed and sealed");
}

// Restart ---------------------------------------------------------------------------------------------------------

void QVTController::requestedRestart(const Notification&)
{
    if (quittingMyself_ || isTerminating_) {
        DDLogWarn("Restart requested while quitting: ignored");
        return;
    }
    DDLogError("---------- RESTARTING QVT SESSION -------------");
    restarting_ = true;
    conditionalInitAfterProcessesChecked_ = false;
    removeRunningExamRecord();
    monitoring().closeProcessListWindow();
    browserController().closeAllBrowserWindows();
    browserController().resetBrowser();
    browserController().setPrivatePasteboardItems({});
    initializeLogger();
    conditionallyInitQVTWithCallback([this] { requestedRestartProcessesChecked(); });
}

void QVTController::requestedRestartProcessesChecked()
{
    // A quit that came meanwhile ends the restart.
    if (quittingMyself_ || isTerminating_)
        return;
    if (platform_.input.modifierFlags().command()) {
        if (settings().secureBoolForKey(prefixKey("enableAppSwitcherCheck"))) {
            DDLogError("Command key is pressed while restarting QVT, show dialog asking to release it.");
            Alert alert = newAlert();
            alert.messageText = "Holding Super Key Not Allowed!";
            alert.informativeText = "Holding the Super key down while restarting QVT is not allowed, release it to continue.";
            alert.addButtonWithTitle("OK");
            alert.alertStyle = AlertStyle::Critical;
            QuitRoadModalRun run(quitRoadModalRuns_);
            runModalAlert(alert, browserController().mainBrowserWindow(),
                [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse) {
                    if (alive.lock())
                        requestedRestartProcessesChecked();
                });
            return;
        }
        DDLogWarn("Command key is pressed, but not forbidden in current settings");
    }
    requestedRestartProcessesCmdKeyChecked();
}

void QVTController::requestedRestartProcessesCmdKeyChecked()
{
    systemManager().adjustScreenCapture();
    setElevateWindowLevels();
    // The restarted session opens its own settings' start page; only a
    // launch link's page outlives the settings it came with.
    if (!assessmentURLFromLaunchLink_)
        assessmentURL_ = settings().secureStringForKey(prefixKey("startURL"));
    browserController().openMainBrowserWindow(assessmentURL_);
    recordRunningExam();
    adjustScreenLocking(Notification { "", Value(), nullptr });
    restarting_ = false;
}

}
