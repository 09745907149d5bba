#include "preferences/PrefsApplicationsViewController.h"

#include "preferences/PreferencesController.h"

namespace lorvane {

PrefsApplicationsViewController::PrefsApplicationsViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    addControl("allowSwitchToApplicationsButton", ControlKind::CheckBox, "Allow switching to third party applications");
    addBinding({ "allowSwitchToApplicationsButton", "allowSwitchToApplications", ControlKind::CheckBox, "", "" });
    addBinding({ "allowSwitchToApplicationsButton", "enableMacOSAAC", ControlKind::CheckBox, "", "", true });
    setAction("allowSwitchToApplicationsButton", [this] { allowSwitchToApplicationsButton(); });
    addControl("allowFlashFullscreen", ControlKind::CheckBox, "Allow plug-ins to switch to full screen");
    addBinding({ "allowFlashFullscreen", "allowFlashFullscreen", ControlKind::CheckBox, "", "" });
}

void PrefsApplicationsViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    const bool aac = boolSetting("enableMacOSAAC");
    setEnabled("allowSwitchToApplicationsButton", !aac);
    setEnabled("allowFlashFullscreen", control("allowSwitchToApplicationsButton")->state && !aac);
}

void PrefsApplicationsViewController::allowSwitchToApplicationsButton()
{
    const bool on = control("allowSwitchToApplicationsButton")->state;
    setEnabled("allowFlashFullscreen", on);
    if (on) {
        preferencesController_.beginPaneAlert(std::string(kSecurityWarning),
            "This setting allows to switch to any application on the exam client computer. Use this option only when "
            "running QVT in a special user account managed by parental controls, with only QVT and the desired "
            "applications allowed.");
    }
}

void PrefsApplicationsViewController::showAlertCannotRemoveProcess()
{
    preferencesController_.beginPaneAlert(std::string(kCannotRemoveProcess),
        "This is a preset prohibited process, which cannot be removed. QVT automatically adds it to any configuration. "
        "You can deactivate this preset process or change its properties.");
}

}
