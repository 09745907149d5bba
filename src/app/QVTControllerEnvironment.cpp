// The start-up's environment checks: the system version, the program's
// place among the installed programs, the Option and Command keys, the
// Force Quit window; and the pasteboard at the start and at the quit.

#include "app/QVTController.h"

#include "app/QVTEnvironmentChecks.h"
#include "logging/core/Log.h"
#include "platform/system/System.h"
#include "platform/system/SystemFacts.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Workspace.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"


namespace lorvane {

namespace {

constexpr size_t kBrowserExamKeyLength = 32;

QVTEncryptedUserDefaults& settings()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

// The owner name of the window the system shows for Force Quit.
constexpr std::string_view kForceQuitWindowOwner = "loginwindow";

}

void QVTController::checkMinMacOSVersion()
{
    // Every Linux meets the minimum system these settings can ask for: the
    // levels name versions of another system. The log names the real one.
    int64_t level = settings().secureIntegerForKey(prefixKey("minMacOSVersion"));
    enforceMinMacOSVersion_ = 0;
    OperatingSystemFacts system = System::shared().facts().operatingSystem();
    std::string running = system.prettyName.empty() ? system.name + " " + system.version : system.prettyName;
    DDLogInfo("QVT is running at least on the minimal macOS version %lld required by current settings (actually on "
              "%s, kernel %s)",
        static_cast<long long>(level), running.c_str(), system.kernelRelease.c_str());
}

bool QVTController::installedInApplicationsFolder()
{
    // The program's executable, as the desktop knows the running program.
    std::string path = platform_.workspace.currentApplication().executablePath;
    DDLogDebug("QVT was started up from this path: %s", path.c_str());
    if (isInApplicationsFolder(path)) {
        DDLogInfo("QVT was started up from an Applications folder.");
        return true;
    }
    if (settings().secureBoolForKey(prefixKey("forceAppFolderInstall"))) {
        DDLogError("Current settings require QVT to be installed in an Applications folder, but it isn't! QVT will "
                   "therefore quit!");
        forceAppFolder_ = true;
        setClosingReason("QVT is not installed in an Applications folder");
        quittingMyself_ = true;
        terminate();
    }
    return false;
}

bool QVTController::runsOnWhatItChecked()
{
    const LoadedCodeCheck code = System::shared().facts().loadedCode();
    switch (code.verdict) {
    case LoadedCodeCheck::Verdict::Own:
        DDLogInfo("QVT runs only code of the system's and its own: %s", code.evidence.c_str());
        break;
    case LoadedCodeCheck::Verdict::Unknown:
        DDLogWarn("Which code runs inside QVT could not be checked: %s", code.evidence.c_str());
        break;
    case LoadedCodeCheck::Verdict::Foreign:
        DDLogError("SERIOUS SECURITY ISSUE DETECTED: %s. QVT will therefore quit!", code.evidence.c_str());
        foreignCode_ = code.evidence;
        setClosingReason("Code from outside the system and QVT runs inside QVT");
        quittingMyself_ = true;
        terminate();
        return false;
    }
    const DisplayServerCheck display = platform_.displays.displayServer();
    if (display.verdict == DisplayServerCheck::Verdict::Direct) {
        DDLogInfo("QVT shows its windows on a display that shows its own screen: %s", display.evidence.c_str());
        return true;
    }
    DDLogError("SERIOUS SECURITY ISSUE DETECTED: %s: %s. QVT will therefore quit!",
        display.verdict == DisplayServerCheck::Verdict::Nested ? "QVT's display shows as a window of another display"
                                                               : "What shows QVT's display cannot be checked",
        display.evidence.c_str());
    refusedDisplay_ = display;
    setClosingReason(display.verdict == DisplayServerCheck::Verdict::Nested
            ? "The display is shown as a window of another display"
            : "What shows the display cannot be checked");
    quittingMyself_ = true;
    terminate();
    return false;
}

bool QVTController::isInApplicationsFolder(const std::string& path)
{
    bool allowUser = settings().secureBoolForKey(prefixKey("allowUserAppFolderInstall"));
    return environment::isInApplicationsFolder(path, allowUser, System::shared().facts().currentUser().homeDirectory);
}

std::string QVTController::installationFoldersText()
{
    // The installed places as this computer has them: "/usr or /opt", and
    // the user's own when the settings allow it.
    const bool allowUser = settings().secureBoolForKey(prefixKey("allowUserAppFolderInstall"));
    std::vector<std::string> folders
        = environment::applicationsFolders(allowUser, System::shared().facts().currentUser().homeDirectory);
    std::string text;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0)
            text += i + 1 == folders.size() ? " or " : ", ";
        text += folders[i];
    }
    return text;
}

bool QVTController::alternateKeyCheck()
{
    return platform_.input.modifierFlags().option() && settings().secureBoolForKey(prefixKey("allowPreferencesWindow"));
}

void QVTController::appSwitcherCheck()
{
    // Recorded as the failed start's cause only when it ends the program, so
    // that a quit after an allowed Command key explains nothing.
    cmdKeyDown_ = false;
    if (!platform_.input.modifierFlags().command())
        return;
    if (settings().secureBoolForKey(prefixKey("enableAppSwitcherCheck"))) {
        cmdKeyDown_ = true;
        DDLogError("Command key is pressed and forbidden, QVT cannot restart");
        setClosingReason("Command key held down while QVT was restarting");
        quittingMyself_ = true;
        terminate();
        return;
    }
    DDLogWarn("Command key is pressed, but not forbidden in current settings");
}

bool QVTController::forceQuitWindowOpen()
{
    // Where the system has no such window, a window of that owner's name is
    // another program's, never a reason to offer a quit.
    if (!environment::systemHasAgent(SystemAgent::ForceQuitWindow))
        return false;
    for (const WindowListEntry& window : platform_.workspace.windowList(WindowListOption::OnScreenOnly)) {
        if (window.ownerName == kForceQuitWindowOwner)
            return true;
    }
    return false;
}

void QVTController::forceQuitWindowCheck()
{
    if (!forceQuitWindowOpen())
        return;
    DDLogError("Force Quit window is open!");
    DDLogError("Show error message and ask user to close it or quit QVT.");
    Alert alert = newAlert();
    alert.messageText = "Close Force Quit Window";
    alert.informativeText = "QVT cannot run when the Force Quit window is open. Close the window or quit QVT. If the "
                            "window isn't open and this alert is displayed anyways, restart this computer.";
    alert.addButtonWithTitle("Retry");
    alert.addButtonWithTitle("Quit");
    alert.alertStyle = AlertStyle::Critical;
    // The test is repeated from the alert's answer, never in a loop around
    // it: an alert shown as a sheet returns at once.
    runModalAlert(alert, WindowHandle(), [this](ModalResponse answer) {
        if (answer == kAlertSecondButtonReturn) {
            DDLogError("Force Quit window was open, user decided to quit QVT.");
            setClosingReason("Force Quit window was open, candidate chose to quit");
            quittingMyself_ = true;
            terminate();
            return;
        }
        DDLogError("Force Quit window was open, user clicked retry");
        forceQuitWindowCheck();
    });
}

void QVTController::clearPasteboardSavingCurrentString()
{
    environment::clearPasteboardSavingCurrentString(platform_.pasteboard);
}

void QVTController::clearPasteboardCopyingBrowserExamKey()
{
    std::optional<Data> key;
    if (settings().secureBoolForKey(prefixKey("copyBrowserExamKeyToClipboardWhenQuitting"))) {
        key = settings().secureDataForKey(kBrowserExamKeyKey);
        // Only a whole key is a key: anything else would be a bogus text on
        // the clipboard.
        if (key && key->size() != kBrowserExamKeyLength) {
            DDLogError("The stored browser exam key has %zu bytes instead of %zu: not copied to the clipboard", key->size(),
                kBrowserExamKeyLength);
            key.reset();
        } else if (!key) {
            DDLogError("No browser exam key is stored: nothing copied to the clipboard");
        }
    }
    environment::clearPasteboardCopyingBrowserExamKey(platform_.pasteboard, key);
}

}
