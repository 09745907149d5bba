// The lock screen: the reasons that lock the exam, opening and lifting the
// lock, the overrides, the info panel and the interrupted exams.

#include "app/QVTController.h"

#include "app/BrowserControllerServices.h"
#include "app/CoveringWindows.h"
#include "app/MonitoringServices.h"
#include "app/QVTInterruptedExamMarks.h"
#include "app/QVTOSXLockedViewController.h"
#include "app/QVTProcessWatcher.h"
#include "app/QVTSessionLogging.h"
#include "global/QVTSessionState.h"
#include "logging/core/DDLog.h"
#include "logging/core/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace lorvane {

namespace {

constexpr const char* kUnlockAdvice
    = "Enter the quit/unlock password or response, which usually exam supervision/support knows.";
// The info panel: its place (from the first screen's top-right corner), its
// size, look and level (the modal-panel level, through the level mapper).
constexpr double kInfoHUDWidth = 360;
constexpr double kInfoHUDMargin = 22;
constexpr double kInfoHUDTop = 44;
constexpr double kInfoHUDPadding = 16;
constexpr double kInfoHUDButtonWidth = 90;
constexpr double kInfoHUDButtonHeight = 28;
constexpr double kInfoHUDCornerRadius = 10;
constexpr double kInfoHUDAlpha = 0.85;
constexpr Color kInfoHUDBackgroundColor { 0.12, 0.12, 0.12, 1 };
constexpr int kInfoHUDLevel = 8;

QVTEncryptedUserDefaults& settings() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

bool quitPasswordSet() { return !settings().secureStringForKey(prefixKey("hashedQuitPassword")).value_or("").empty(); }

std::string joined(const std::string& first, const std::string& second) { return first + "\n\n" + second; }

std::string minutesSeconds(const char* pattern, Date from, Date to)
{
    const auto seconds = static_cast<long>(std::floor(to.secondsSince1970 - from.secondsSince1970));
    const long clamped = seconds < 0 ? 0 : seconds;
    char text[160];
    std::snprintf(text, sizeof text, pattern, clamped / 60, clamped % 60);
    return text;
}

}

QVTOSXLockedViewController& QVTController::qvtLockedViewController()
{
    if (!qvtLockedViewController_) {
        qvtLockedViewController_ = std::make_unique<QVTOSXLockedViewController>();
        qvtLockedViewController_->setQvtController(this);
    }
    return *qvtLockedViewController_;
}

QVTController::LockOverrides QVTController::lockOverrides() const
{
    return { screenSharingCheckOverride_, siriCheckOverride_, dictationCheckOverride_, processCheckSpecificOverride_,
        processCheckAllOverride_.load(), builtinDisplayEnforceOverride_ };
}

// Reasons --------------------------------------------------------------------------------------------------

void QVTController::lockQVT(const Notification& notification)
{
    setDidBecomeActiveTime(platform_.runtime.wallNow());
    platform_.runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_), name = notification.name] {
        if (alive.lock())
            handleLockNotification(name);
    });
}

void QVTController::handleLockNotification(const std::string& name)
{
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    const Date stamp = didBecomeActiveTime();
    if (name == kWorkspaceSessionDidResignActiveNotification) {
        didResignActiveTime_ = platform_.runtime.wallNow();
        DDLogError("User switch / switch to login window detected, locking QVT");
        lockReasons_.insert(LockReason::UserSwitch);
        lockView.setLockdownAlertTitle("User Switch Locked QVT!",
            std::string("QVT is locked because it was attempted to switch the user. ") + kUnlockAdvice);
        openLockdownWindows();
        lockView.appendErrorString("User switch / switch to login window detected\n", didResignActiveTime_);
    } else if (name == kWorkspaceSessionDidBecomeActiveNotification) {
        lockView.appendErrorString("Switched back after user switch / login window\n", stamp);
        lockView.appendErrorString(
            "  " + minutesSeconds("QVT session was inactive for %ld:%.2ld (minutes:seconds)", didResignActiveTime_, stamp)
                + "\n",
            std::nullopt);
    } else if (name == "detectedReOpeningExam") {
        reOpenedExamDetected_ = true;
        DDLogError("Re-opening an exam which was locked before, locking QVT");
        lockReasons_.insert(LockReason::ReOpenedExam);
        lockView.setLockdownAlertTitle("Re-Opening Locked Exam!",
            joined(std::string("This exam was interrupted before and not finished properly. ") + kUnlockAdvice,
                "To avoid that QVT locks an exam, you have to always use a quit/unlock link after the exam was "
                "submitted or the quit button. Never restart this computer while QVT is still running."));
        openLockdownWindows();
        lockView.appendErrorString("Re-opening an exam which was locked before\n", stamp);
    } else if (name == "detectedScreenSharing") {
        lockForDetection(LockReason::ScreenSharing, screenSharingDetected_, screenSharingLogCounter_,
            screenSharingCheckOverride_, "Screen Sharing Locked QVT!",
            joined(std::string("Screen sharing detected. ") + kUnlockAdvice,
                "To avoid that QVT locks itself during an exam when it detects that screen sharing started, it's best "
                "to switch off screen sharing and remote desktop in the system's sharing settings and to quit any "
                "remote access software. You can also ask your network administrators to block ports used "
                "for the VNC protocol."),
            "Screen sharing was activated\n", "Screen sharing is still active\n",
            { &lockView.overrideCheckForScreenSharing() });
    } else if (name == "detectedSiri") {
        lockForDetection(LockReason::Siri, siriDetected_, siriLogCounter_, siriCheckOverride_, "Siri Locked QVT!",
            std::string("Siri activity detected. ") + kUnlockAdvice, "Siri was activated\n", "Siri is still active\n",
            { &lockView.overrideCheckForSiri() });
    } else if (name == "detectedDictation") {
        lockForDetection(LockReason::Dictation, dictationDetected_, dictationLogCounter_, dictationCheckOverride_,
            "Dictation Locked QVT!", std::string("Dictation activity detected. ") + kUnlockAdvice,
            "Dictation was activated\n", "Dictation is still active\n", { &lockView.overrideCheckForDictation() });
    } else if (name == "detectedProhibitedProcess") {
        lockForDetection(LockReason::Processes, processesDetected_, prohibitedProcessesLogCounter_,
            processCheckAllOverride_.load(), "Prohibited Process Locked QVT!",
            std::string("QVT is locked because a process, which isn't allow to run cannot be terminated. ") + kUnlockAdvice,
            "Prohibited processes detected: " + describeRunningProhibitedProcesses() + "\n",
            "Prohibited processes still running\n",
            { &lockView.overrideCheckForSpecifcProcesses(), &lockView.overrideCheckForAllProcesses() });
    } else if (name == "detectedSIGSTOP") {
        DDLogError("QVT process was stopped, locking QVT");
        lockReasons_.insert(LockReason::Stopped);
        const Date beforeStop = processWatcher().timeProcessCheckBeforeSIGSTOP();
        lockView.setLockdownAlertTitle("QVT Process Was Stopped!",
            std::string("The QVT process was interrupted, which can indicate manipulation. ") + kUnlockAdvice);
        if (!lockdownWindows_) {
            openLockdownWindows();
            didLockQVTTime_ = beforeStop;
        }
        lockView.appendErrorString(
            minutesSeconds("QVT process was stopped for %ld:%.2ld (minutes:seconds)", beforeStop, stamp) + "\n", stamp);
    } else if (name == "detectedKeyboardTaken") {
        // Told on every look while it lasts: locked and logged once.
        if (lockReasons_.contains(LockReason::Keyboard) && lockdownWindows_)
            return;
        DDLogError("Another program holds the keyboard, locking QVT");
        lockReasons_.insert(LockReason::Keyboard);
        lockView.setLockdownAlertTitle("Keyboard Taken Locked QVT!",
            std::string("QVT is locked because another program holds the keyboard, so that keys could reach it instead "
                        "of the exam. Once that program has let it go, the quit/unlock password can be typed. ")
                + kUnlockAdvice);
        openLockdownWindows();
        lockView.appendErrorString("Another program holds the keyboard\n", stamp);
    } else if (name == "detectedWindowsOverExam") {
        // A chain goes on showing windows while locked: locked and logged once.
        if (lockReasons_.contains(LockReason::WindowsOverExam) && lockdownWindows_)
            return;
        DDLogError("Windows of other programs keep covering the exam, locking QVT");
        lockReasons_.insert(LockReason::WindowsOverExam);
        lockView.setLockdownAlertTitle("Windows Over Exam Locked QVT!",
            std::string("QVT is locked because other programs showed windows over the exam again and again, although "
                        "each of them was ended. ")
                + kUnlockAdvice);
        openLockdownWindows();
        lockView.appendErrorString("Windows of other programs covered the exam again: " + repeatedWindowOffender_ + "\n", stamp);
    } else if (name == "detectedWindowManagerChange") {
        DDLogError("The window manager ended or was replaced, locking QVT");
        lockReasons_.insert(LockReason::WindowManager);
        lockView.setLockdownAlertTitle("Window Manager Locked QVT!",
            std::string("QVT is locked because the window manager of the session ended or another one took over, so "
                        "that windows of other programs could be shown over the exam. ")
                + kUnlockAdvice);
        openLockdownWindows();
        lockView.appendErrorString(
            windowManagerLost_ ? "The window manager ended\n" : "Another window manager took over\n", stamp);
    } else if (name == "detectedDisplayHeld") {
        // To the nearest second: a hold of 9.9 s was one of ten.
        const auto seconds = std::chrono::round<std::chrono::seconds>(displayHeldFor_).count();
        char held[96];
        std::snprintf(held, sizeof held, "%lld:%.2lld (minutes:seconds)", static_cast<long long>(seconds / 60),
            static_cast<long long>(seconds % 60));
        DDLogError("Another program held the display for %s, locking QVT", held);
        lockReasons_.insert(LockReason::DisplayHeld);
        lockView.setLockdownAlertTitle("Display Held Locked QVT!",
            std::string("QVT is locked because another program held the display, which served that program alone for a "
                        "while, so that it could show windows over the exam unseen. ")
                + kUnlockAdvice);
        openLockdownWindows();
        lockView.appendErrorString(std::string("The display served another program alone for ") + held + "\n", stamp);
    } else if (name == "detectedRequiredBuiltinDisplayMissing") {
        lockForMissingBuiltinDisplay();
    }
}

void QVTController::ownWindowTampered(const WindowTampering& tampering)
{
    const char* what = "took";
    const char* where = " off the screen";
    if (tampering.kind == WindowTampering::Kind::Lowered) {
        what = "put";
        where = " below a window of its own";
    } else if (tampering.kind == WindowTampering::Kind::MovedOffScreen) {
        what = "moved";
    }
    const std::string happened = std::string("Another program ") + what + " the window \"" + tampering.windowKind
        + "\"" + where;
    if (!examRunning()) {
        DDLogWarn("%s; it is shown again", happened.c_str());
        return;
    }
    setDidBecomeActiveTime(platform_.runtime.wallNow());
    const Date stamp = didBecomeActiveTime();
    DDLogError("%s (the program that did it cannot be told), locking QVT", happened.c_str());
    lockReasons_.insert(LockReason::OwnWindow);
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    lockView.setLockdownAlertTitle("Exam Window Changed Locked QVT!",
        std::string("QVT is locked because another program took one of its windows off the screen, put it below "
                    "another window or moved it away. ")
            + kUnlockAdvice);
    openLockdownWindows();
    lockView.appendErrorString(happened + "\n", stamp);
}

void QVTController::lockForDetection(LockReason reason, bool& detected, int64_t& counter, bool overridden,
    const char* title, const std::string& message, const std::string& logLine, const char* reminder,
    std::vector<CheckBox*> boxes)
{
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    const Date stamp = didBecomeActiveTime();
    if (!detected) {
        detected = true;
        DDLogError("%s", title);
        for (CheckBox* box : boxes)
            QVTOSXLockedViewController::showCheckBox(*box);
        lockView.setLockdownAlertTitle(title, message);
        counter = 11;
        if (!overridden) {
            lockReasons_.insert(reason);
            openLockdownWindows();
        }
        lockView.appendErrorString(logLine, stamp);
        return;
    }
    if (!lockdownWindows_) {
        for (CheckBox* box : boxes)
            QVTOSXLockedViewController::showCheckBox(*box);
        lockReasons_.insert(reason);
        openLockdownWindows();
    }
    if (counter-- == 0) {
        lockView.appendErrorString(reminder, stamp);
        counter = 11;
    }
}

void QVTController::lockForMissingBuiltinDisplay()
{
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    if (!builtinDisplayNotAvailableDetected_) {
        // The same notification tells that the display came back; handled
        // later than posted, one of those finds nothing missing any more.
        if (!noRequiredBuiltInScreenAvailable_)
            return;
        if (preferencesController().preferencesAreOpen() || openingSettings_)
            return;
        if (startingUp_ || restarting_) {
            Alert alert = newAlert();
            alert.messageText = "No Built-In Display Available!";
            alert.informativeText = "A built-in display is required, but not available. If you're using a laptop, use "
                                    "its internal display and start QVT again.";
            alert.addButtonWithTitle("Quit");
            alert.alertStyle = AlertStyle::Critical;
            runModalAlert(alert, browserController().mainBrowserWindow(),
                [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse) {
                    if (alive.lock())
                        quitQVTOrSession();
                });
            return;
        }
        builtinDisplayNotAvailableDetected_ = true;
        DDLogError("No built-in display available, although required in settings!");
        if (!builtinDisplayEnforceOverride_) {
            QVTOSXLockedViewController::showCheckBox(lockView.overrideEnforcingBuiltinScreen());
            lockView.setLockdownAlertTitle("No Built-In Display Available!",
                "A built-in display is required, but not available. If you're using a laptop, use its internal "
                "display. To override this requirement, select the option below and enter the quit/unlock password "
                "or response, which usually exam supervision/support knows.");
        }
        lockView.appendErrorString("No built-in display available, although required in settings!\n", didBecomeActiveTime());
        if (!builtinDisplayEnforceOverride_) {
            lockReasons_.insert(LockReason::BuiltinDisplay);
            openLockdownWindows();
        }
        return;
    }
    if (!noRequiredBuiltInScreenAvailable_) {
        builtinDisplayNotAvailableDetected_ = false;
        lockView.overrideEnforcingBuiltinScreen().setHidden(true);
        lockView.quitInsteadUnlockingButton().setTicked(false);
        conditionallyCloseLockdownWindows();
    }
}

std::string QVTController::describeRunningProhibitedProcesses()
{
    std::string text;
    for (const Value& record : runningProhibitedProcessesCopy()) {
        const Value* name = record.find("name");
        const Value* pid = record.find("PID");
        text += text.empty() ? "" : ", ";
        text += name && name->isString() ? name->asString() : std::string();
        if (pid && pid->isInteger())
            text += " (PID " + std::to_string(pid->integerValue()) + ")";
    }
    return "(" + text + ")";
}

void QVTController::lockQVTForCameraVerdict(int64_t verdict, const std::vector<std::string>& names)
{
    if (isTerminating_)
        return;
    const std::string reason = verdict == MonitoringServices::kCameraVerdictVirtualCamera
        ? "Virtual camera connected during the exam"
        : "Additional camera connected during the exam";
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    DDLogError("%s: %s. Locking QVT.", reason.c_str(), list.c_str());
    setClosingReason(reason + ": " + list);
    didResignActiveTime_ = platform_.runtime.wallNow();
    lockReasons_.insert(LockReason::Camera);
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    lockView.setLockdownAlertTitle("Camera Locked QVT!",
        "QVT is locked because a camera was connected during the exam (" + list
            + "). Disconnect it, then enter the quit/unlock password or response, which usually exam supervision/support "
              "knows.");
    openLockdownWindows();
    lockView.appendErrorString(reason + ": " + list + "\n", didResignActiveTime_);
}

// Opening and lifting the lock ----------------------------------------------------------------------------

void QVTController::openLockdownWindows()
{
    if (lockdownWindows_)
        return;
    didLockQVTTime_ = platform_.runtime.wallNow();
    DDLogError("Locking QVT with red frontmost covering windows");
    openCoveringWindows();
    if (!lockdownWindows_->empty())
        lockdownModalSession_ = platform_.windowSystem.beginModalSession(*lockdownWindows_->front());
}

void QVTController::openCoveringWindows()
{
    lockdownWindows_ = fillScreensWithCoveringWindows(CoveringWindowKind::LockdownAlert, kScreenSaverWindowLevel, false);
    if (lockdownWindows_->empty())
        return;
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    Window& first = *lockdownWindows_->front();
    std::unique_ptr<View> view = lockView.takeView();
    if (!view)
        return;
    const Rect content = first.contentView().bounds();
    const Size size = view->frame().size;
    view->setFrame(Rect((content.size.width - size.width) / 2, (content.size.height - size.height) / 2, size.width,
        size.height));
    first.contentView().addSubview(std::move(view));
    first.makeFirstResponder(&lockView.lockedAlertPasswordField());
}

void QVTController::closeCoveringWindows(std::vector<std::unique_ptr<Window>>& windows)
{
    for (const std::unique_ptr<Window>& window : windows)
        window->close();
    windows.clear();
}

void QVTController::correctPasswordEntered()
{
    qvtLockedViewController().shouldCloseLockdownWindows();
}

void QVTController::closeLockdownWindows()
{
    DDLogError("Unlocking QVT, removing red frontmost covering windows");
    if (lockdownModalSession_) {
        platform_.windowSystem.endModalSession(*lockdownModalSession_);
        lockdownModalSession_.reset();
    }
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    struct Override {
        CheckBox& box;
        const char* name;
        std::function<void()> apply;
    };
    const Override overrides[] = {
        { lockView.overrideCheckForScreenSharing(), "overrideCheckForScreenSharing",
            [this] { screenSharingCheckOverride_ = true; } },
        { lockView.overrideEnforcingBuiltinScreen(), "overrideEnforcingBuiltinScreen",
            [this] {
                builtinDisplayEnforceOverride_ = true;
                builtinDisplayNotAvailableDetected_ = false;
            } },
        { lockView.overrideCheckForSiri(), "overrideCheckForSiri", [this] { siriCheckOverride_ = true; } },
        { lockView.overrideCheckForDictation(), "overrideCheckForDictation", [this] { dictationCheckOverride_ = true; } },
        { lockView.overrideCheckForSpecifcProcesses(), "overrideCheckForSpecifcProcesses",
            [this] {
                processCheckSpecificOverride_ = true;
                Value::Array running = runningProhibitedProcessesCopy();
                if (running.empty())
                    return;
                Value::Array overridden = addOverriddenProhibitedProcesses(running);
                monitoring().removeOverriddenProhibitedBSDProcesses(overridden);
                DDLogInfo("%s: overrideCheckForSpecifcProcesses: %zu processes", __func__, overridden.size());
            } },
        { lockView.overrideCheckForAllProcesses(), "overrideCheckForAllProcesses",
            [this] { processCheckAllOverride_ = true; } },
    };
    for (const Override& entry : overrides) {
        if (entry.box.isTicked()) {
            DDLogInfo("%s: %s selected", __func__, entry.name);
            entry.apply();
        }
        // Every box leaves the screen with the lock, ticked or not: a box of
        // this lock never shows on an unrelated next one.
        entry.box.setTicked(false);
        entry.box.setHidden(true);
    }
    if (!screenSharingCheckOverride_)
        screenSharingDetected_ = false;
    processWatcher().lockLifted();
    lockReasons_.clear();
    if (lockView.quitInsteadUnlockingButton().isTicked()) {
        lockView.quitInsteadUnlockingButton().setTicked(false);
        // Quitting this way needed the password: a regular end.
        removeRunningExamRecord();
        quitQVTOrSession();
    }
    lockView.takeBackView();
    if (lockdownWindows_) {
        closeCoveringWindows(*lockdownWindows_);
        lockdownWindows_.reset();
    }
}

void QVTController::conditionallyCloseLockdownWindows()
{
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    const CheckBox* boxes[] = { &lockView.overrideCheckForScreenSharing(), &lockView.overrideEnforcingBuiltinScreen(),
        &lockView.overrideCheckForSiri(), &lockView.overrideCheckForDictation(),
        &lockView.overrideCheckForSpecifcProcesses(), &lockView.overrideCheckForAllProcesses() };
    for (const CheckBox* box : boxes) {
        if (!box->isHidden())
            return;
    }
    // Only a lock whose one reason was the missing display lifts by itself;
    // a user switch, a camera, a stop or a re-opened exam still need the password.
    lockReasons_.erase(LockReason::BuiltinDisplay);
    if (!lockReasons_.empty()) {
        DDLogInfo("The built-in display is back, but the lock has other reasons: it stays");
        return;
    }
    closeLockdownWindows();
}

// Info panel --------------------------------------------------------------------------------------------------

void QVTController::openInfoHUD(const std::string& text)
{
    std::string shown = text;
    bool warning = false;
    auto add = [&](const char* line) {
        shown += "\n\n";
        shown += line;
        warning = true;
    };
    if (reOpenedExamDetected_) {
        add("Previously interrupted exam was re-opened!");
        reOpenedExamDetected_ = false;
    }
    if (screenSharingCheckOverride_)
        add("Detecting screen sharing was disabled!");
    if (siriCheckOverride_)
        add("Detecting Siri was disabled!");
    if (dictationCheckOverride_)
        add("Detecting dictation was disabled!");
    if (processCheckAllOverride_)
        add("Detecting processes was completely disabled!");
    else if (processCheckSpecificOverride_)
        add("Detecting specific processes was disabled!");

    // A dark, translucent panel: the text in white (red for what the
    // supervisor switched off), as high as it needs, and a button that
    // closes it; nothing else does.
    const AttributedString attributed
        = AttributedString().append(shown, Font::boldSystem(), warning ? Color::redColor() : Color::whiteColor());
    const double textWidth = kInfoHUDWidth - 2 * kInfoHUDPadding;
    const double textHeight = platform_.windowSystem.textSize(attributed, textWidth).height;
    const double height = kInfoHUDPadding + textHeight + kInfoHUDPadding + kInfoHUDButtonHeight + kInfoHUDPadding;
    if (!informationHUD_) {
        informationHUD_ = platform_.windowSystem.createWindow(HUDPanel::spec(Rect(0, 0, kInfoHUDWidth, height)));
        informationHUD_->setBackgroundColor(Color::clearColor());
        informationHUD_->setOpaque(false);
        informationHUD_->setAlphaValue(kInfoHUDAlpha);
    }
    Rect frame(0, 0, kInfoHUDWidth, height);
    std::vector<Screen> screens = platform_.displays.screens();
    if (!screens.empty()) {
        const Rect first = screens.front().frame;
        frame.origin = Point { first.origin.x + first.size.width - kInfoHUDWidth - kInfoHUDMargin,
            first.origin.y + first.size.height - kInfoHUDTop - height };
    }
    informationHUD_->setFrame(frame);
    auto background = std::make_unique<View>("informationHUDBackground", Rect(0, 0, kInfoHUDWidth, height));
    background->setCornerRadius(kInfoHUDCornerRadius);
    background->setBackgroundColor(kInfoHUDBackgroundColor);
    auto& label = background->addSubview(std::make_unique<Label>(std::string(kInformationHUDLabel),
        Rect(kInfoHUDPadding, height - kInfoHUDPadding - textHeight, textWidth, textHeight)));
    label.setAttributedStringValue(attributed);
    auto& close = background->addSubview(std::make_unique<Button>(std::string(kInformationHUDCloseButton),
        Rect(kInfoHUDWidth - kInfoHUDPadding - kInfoHUDButtonWidth, kInfoHUDPadding, kInfoHUDButtonWidth,
            kInfoHUDButtonHeight),
        "Close"));
    close.setAction([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && informationHUD_)
            informationHUD_->orderOut();
    });
    informationHUD_->setContentView(std::move(background));
    informationHUD_->setLevel(kInfoHUDLevel);
    DDLogDebug("Opening info HUD: %s", shown.c_str());
    informationHUD_->orderFront();
}

// Interrupted exams ------------------------------------------------------------------------------------------

void QVTController::conditionallyLockExam()
{
    QVTOSXLockedViewController& lockView = qvtLockedViewController();
    const std::string startURL = settings().secureStringForKey(prefixKey("startURL")).value_or("");
    bool interrupted = lockView.isStartingLockedExam();
    if (!interrupted && quitPasswordSet() && sessionLogging().logsMarkExamAsInterrupted(startURL)) {
        // The store lost the exam's entry (deleted or replaced since), but
        // the log of its interrupted run still marks it: the entry comes
        // back, with a line that says where it was found.
        DDLogError("The list of interrupted exams does not name this exam, but the log of an earlier session marks it "
                   "as interrupted: it is put back on the list");
        lockView.appendErrorString(
            "Interrupted before: found in the log of an earlier session (the list of interrupted exams had lost it)\n",
            platform_.runtime.wallNow());
        interrupted = true;
    }
    if (!interrupted)
        return;
    if (quitPasswordSet()) {
        center_.post("detectedReOpeningExam", {}, this);
        return;
    }
    DDLogWarn("Re-opening an exam which was locked before, but now doesn't have a quit password set, therefore doesn't "
              "run in secure mode.");
    lockView.removeLockedExam(startURL);
    DDLogError("%s", QVTInterruptedExamMarks::endedLine(startURL).c_str());
}

void QVTController::recordRunningExam()
{
    if (!quitPasswordSet()) {
        currentExamStartURL_.reset();
        return;
    }
    currentExamStartURL_ = settings().secureStringForKey(prefixKey("startURL")).value_or("");
    qvtLockedViewController().addLockedExam(*currentExamStartURL_);
    DDLogError("%s", QVTInterruptedExamMarks::openedLine(*currentExamStartURL_).c_str());
    // In the file before the exam goes on: a kill may come at any moment.
    DDLog::flushLog();
}

void QVTController::removeRunningExamRecord()
{
    // Only an exam whose page was opened ends here: a quit before that (the
    // running-processes window closed, a failed start) leaves the mark of an
    // earlier interrupted run of the same exam where it is.
    if (!currentExamStartURL_)
        return;
    qvtLockedViewController().removeLockedExam(*currentExamStartURL_);
    DDLogError("%s", QVTInterruptedExamMarks::endedLine(*currentExamStartURL_).c_str());
    currentExamStartURL_.reset();
}

}
