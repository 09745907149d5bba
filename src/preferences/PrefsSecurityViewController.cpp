#include "preferences/PrefsSecurityViewController.h"

#include "preferences/PreferencesController.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

namespace {

constexpr std::string_view kLogDirectoryKey = "logDirectoryOSX";

// The combo boxes' fixed numbers.
std::vector<std::string> numbers(int first, int last)
{
    std::vector<std::string> items;
    for (int number = first; number <= last; ++number)
        items.push_back(std::to_string(number));
    return items;
}

}

PrefsSecurityViewController::PrefsSecurityViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    setColumnHeight(kColumnHeight);
    struct Box {
        const char* outlet;
        const char* setting;
        const char* title;
        void (PrefsSecurityViewController::*action)();
    };
    static constexpr Box kCaptureBoxes[] = {
        { "enableMacOSAACButton", "enableMacOSAAC", "Use assessment mode", &PrefsSecurityViewController::setEnableEnableAAC },
        { "allowScreenCaptureButton", "allowScreenCapture", "Allow screen capture",
            &PrefsSecurityViewController::setEnableScreenCapture },
        { "allowWindowCaptureButton", "allowWindowCapture", "Allow window capture",
            &PrefsSecurityViewController::setEnableWindowCapture },
        { "blockScreenShotsButton", "blockScreenShotsLegacy", "Block screen shots (legacy)", nullptr },
        { "allowScreenSharingButton", "allowScreenSharing", "Allow screen sharing", nullptr },
        { "screenSharingMacEnforceButton", "screenSharingMacEnforceBlocked", "Enforce blocking screen sharing", nullptr },
        { "enableAppSwitcherButton", "enableAppSwitcherCheck", "Disable the application switcher", nullptr },
        { "allowSiriButton", "allowSiri", "Allow Siri", nullptr },
        { "allowDictationButton", "allowDictation", "Allow dictation", nullptr },
        { "enableLoggingButton", "enableLogging", "Create log file", &PrefsSecurityViewController::setEnableLogging },
    };
    for (const Box& box : kCaptureBoxes) {
        addControl(box.outlet, ControlKind::CheckBox, box.title);
        addBinding({ box.outlet, box.setting, ControlKind::CheckBox, "", "" });
        if (box.action)
            setAction(box.outlet, [this, action = box.action] { (this->*action)(); });
    }
    addControl("chooseLogLevelControl", ControlKind::PopUpButton, "Log level");
    setOptionList("chooseLogLevelControl", "org_tarnwick_QVT_logLevels");
    addBinding({ "chooseLogLevelControl", "logLevel", ControlKind::PopUpButton, "org_tarnwick_QVT_logLevels", "" });
    addControl("chooseLogDirectoryControl", ControlKind::PopUpButton, "Log folder");
    addBinding({ "chooseLogDirectoryControl", std::string(kLogDirectoryKey), ControlKind::PopUpButton, "", "", true });
    setAction("chooseLogDirectoryControl", [this] {
        if (control("chooseLogDirectoryControl")->selectedIndex == 1)
            chooseDirectory();
    });
    addControl("logDirectory", ControlKind::Label, "Folder");
    addControl("selectStandardDirectoryButton", ControlKind::CheckBox, "Use standard log folder");
    setAction("selectStandardDirectoryButton", [this] { selectStandardDirectory(); });

    static constexpr Box kInstallBoxes[] = {
        { "forceAppFolderInstallButton", "forceAppFolderInstall", "Force installation in the applications folder",
            &PrefsSecurityViewController::setEnableAllowUserAppFolderInstall },
        { "allowUserAppFolderInstallButton", "allowUserAppFolderInstall", "Allow the user's applications folder", nullptr },
    };
    for (const Box& box : kInstallBoxes) {
        addControl(box.outlet, ControlKind::CheckBox, box.title);
        addBinding({ box.outlet, box.setting, ControlKind::CheckBox, "", "" });
        if (box.action)
            setAction(box.outlet, [this, action = box.action] { (this->*action)(); });
    }

    ControlState& kiosk = addControl("kioskMode", ControlKind::RadioGroup, "Kiosk mode");
    kiosk.items = { "Create new desktop", "Disable Explorer Shell", "None" };
    addBinding({ "kioskMode", "createNewDesktop", ControlKind::RadioGroup, "", "", true });
    addBinding({ "kioskMode", "killExplorerShell", ControlKind::RadioGroup, "", "", true });
    setAction("kioskMode", [this] { changedKioskMode(); });

    addControl("maxNumberDisplays", ControlKind::ComboBox, "Maximum number of displays").items = numbers(1, 3);
    addBinding({ "maxNumberDisplays", "allowedDisplaysMaxNumber", ControlKind::ComboBox, "", "" });
    static constexpr Box kDisplayBoxes[] = {
        { "allowDisplayMirroringButton", "allowDisplayMirroring", "Allow display mirroring", nullptr },
        { "allowedDisplayBuiltinButton", "allowedDisplayBuiltin", "Use built-in display",
            &PrefsSecurityViewController::setEnableAllowedDisplayBuiltin },
        { "allowedDisplayBuiltinEnforceButton", "allowedDisplayBuiltinEnforce", "Enforce built-in display",
            &PrefsSecurityViewController::setEnableAllowedDisplayBuiltinEnforced },
        { "allowedDisplayBuiltinExceptDesktopButton", "allowedDisplayBuiltinExceptDesktop",
            "Except on computers without a built-in display", nullptr },
    };
    for (const Box& box : kDisplayBoxes) {
        addControl(box.outlet, ControlKind::CheckBox, box.title);
        addBinding({ box.outlet, box.setting, ControlKind::CheckBox, "", "" });
        if (box.action)
            setAction(box.outlet, [this, action = box.action] { (this->*action)(); });
    }

    addControl("minMacOSVersion", ControlKind::PopUpButton, "Minimum system version");
    setOptionList("minMacOSVersion", "org_tarnwick_QVT_minMacOSVersions");
    addBinding({ "minMacOSVersion", "minMacOSVersion", ControlKind::PopUpButton, "org_tarnwick_QVT_minMacOSVersions", "" });
    addControl("qvtServicePolicy", ControlKind::PopUpButton, "Service");
    setOptionList("qvtServicePolicy", "org_tarnwick_QVT_qvtServicePolicies");
    addBinding({ "qvtServicePolicy", "qvtServicePolicy", ControlKind::PopUpButton, "org_tarnwick_QVT_qvtServicePolicies", "" });

    // The screen capture of mobile clients and the print-screen key of
    // Windows clients are one setting shown twice.
    addControl("allowiOSScreenCaptureButton", ControlKind::CheckBox, "Allow screen capture on iOS");
    addBinding({ "allowiOSScreenCaptureButton", "enablePrintScreen", ControlKind::CheckBox, "", "" });
    setAction("allowiOSScreenCaptureButton", [this] { setAllowiOSScreenCapture(); });
    struct Combo {
        const char* outlet;
        const char* setting;
        const char* title;
        std::vector<std::string> items;
    };
    const Combo combos[] = {
        { "miniOSVersionMajor", "allowiOSVersionNumberMajor", "Minimum iOS version", numbers(9, 13) },
        { "miniOSVersionMinor", "allowiOSVersionNumberMinor", "Minor", numbers(0, 9) },
        { "miniOSVersionPatch", "allowiOSVersionNumberPatch", "Patch", numbers(0, 9) },
        { "allowediOSBetaVersion", "allowiOSBetaVersionNumber", "Allowed iOS beta", { "0", "14" } },
    };
    for (const Combo& combo : combos) {
        addControl(combo.outlet, ControlKind::ComboBox, combo.title).items = combo.items;
        addBinding({ combo.outlet, combo.setting, ControlKind::ComboBox, "", "" });
    }
    addControl("enablePrintScreenButton", ControlKind::CheckBox, "Enable print screen");
    addBinding({ "enablePrintScreenButton", "enablePrintScreen", ControlKind::CheckBox, "", "" });
    setAction("enablePrintScreenButton", [this] { setEnablePrintScreen(); });
}

void PrefsSecurityViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    setEnableEnableAAC();
    setEnableLogging();
    setEnableAllowUserAppFolderInstall();
    setEnableAllowedDisplayBuiltin();
    setLogDirectory();
    const int row = boolSetting("createNewDesktop") ? 0 : boolSetting("killExplorerShell") ? 1 : 2;
    selectIndex("kioskMode", row);
}

void PrefsSecurityViewController::setEnableScreenCapture()
{
    const bool aac = boolSetting("enableMacOSAAC");
    const bool capture = on("allowScreenCaptureButton");
    setEnabled("allowWindowCaptureButton", !aac && capture);
    setEnabled("blockScreenShotsButton", !aac && capture && on("allowWindowCaptureButton"));
}

void PrefsSecurityViewController::setEnableWindowCapture()
{
    setEnabled("blockScreenShotsButton", !boolSetting("enableMacOSAAC") && on("allowWindowCaptureButton"));
}

void PrefsSecurityViewController::setEnableEnableAAC()
{
    const bool aac = on("enableMacOSAACButton");
    const bool capture = on("allowScreenCaptureButton");
    setEnabled("allowScreenCaptureButton", !aac);
    setEnabled("allowWindowCaptureButton", !aac && capture);
    setEnabled("blockScreenShotsButton", !aac && capture && on("allowWindowCaptureButton"));
    for (const char* outlet : { "allowScreenSharingButton", "screenSharingMacEnforceButton", "enableAppSwitcherButton",
             "allowSiriButton", "allowDictationButton", "allowDisplayMirroringButton" })
        setEnabled(outlet, !aac);
}

void PrefsSecurityViewController::setEnableLogging()
{
    const bool logging = on("enableLoggingButton");
    for (const char* outlet : { "chooseLogLevelControl", "chooseLogDirectoryControl", "selectStandardDirectoryButton" })
        setEnabled(outlet, logging);
}

void PrefsSecurityViewController::setEnableAllowUserAppFolderInstall()
{
    setEnabled("allowUserAppFolderInstallButton", on("forceAppFolderInstallButton"));
}

void PrefsSecurityViewController::setEnableAllowedDisplayBuiltin()
{
    const bool builtin = on("allowedDisplayBuiltinButton");
    setHidden("allowedDisplayBuiltinEnforceButton", !builtin);
    setHidden("allowedDisplayBuiltinExceptDesktopButton", !(builtin && on("allowedDisplayBuiltinEnforceButton")));
}

void PrefsSecurityViewController::setEnableAllowedDisplayBuiltinEnforced()
{
    setHidden("allowedDisplayBuiltinExceptDesktopButton", !on("allowedDisplayBuiltinEnforceButton"));
}

void PrefsSecurityViewController::setAllowiOSScreenCapture()
{
    setState("enablePrintScreenButton", on("allowiOSScreenCaptureButton"));
}

void PrefsSecurityViewController::setEnablePrintScreen()
{
    setState("allowiOSScreenCaptureButton", on("enablePrintScreenButton"));
}

void PrefsSecurityViewController::changedKioskMode()
{
    switch (control("kioskMode")->selectedIndex) {
    case 0:
        setBoolSetting("createNewDesktop", true);
        setBoolSetting("killExplorerShell", false);
        break;
    case 1:
        setBoolSetting("createNewDesktop", false);
        setBoolSetting("killExplorerShell", true);
        break;
    case 2:
        setBoolSetting("createNewDesktop", false);
        setBoolSetting("killExplorerShell", false);
        break;
    default:
        break;
    }
}

void PrefsSecurityViewController::setLogDirectory()
{
    const std::string path
        = QVTEncryptedUserDefaults::standardUserDefaults().secureStringForKey(prefixKey(kLogDirectoryKey)).value_or("");
    showFolder("chooseLogDirectoryControl", "logDirectory", path);
    setState("selectStandardDirectoryButton", path.empty());
    setEnabled("chooseLogDirectoryControl", !path.empty());
}

void PrefsSecurityViewController::chooseDirectory()
{
    // A folder whose name a settings file cannot hold is not taken.
    if (std::optional<std::string> folder = preferencesController_.chooseFolder();
        folder && acceptsText(kLogDirectoryKey, *folder)) {
        QVTEncryptedUserDefaults::standardUserDefaults().setSecureString(
            abbreviatingWithTildeInPath(*folder), prefixKey(kLogDirectoryKey));
        setLogDirectory();
        return;
    }
    selectIndex("chooseLogDirectoryControl", 0);
}

void PrefsSecurityViewController::selectStandardDirectory()
{
    if (on("selectStandardDirectoryButton")) {
        QVTEncryptedUserDefaults::standardUserDefaults().setSecureString("", prefixKey(kLogDirectoryKey));
        showFolder("chooseLogDirectoryControl", "logDirectory", "");
        setEnabled("chooseLogDirectoryControl", false);
        return;
    }
    setEnabled("chooseLogDirectoryControl", true);
}

}
