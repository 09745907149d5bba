#pragma once

#include "preferences/PreferencesViewController.h"

namespace lorvane {

class PreferencesController;

// The Applications pane: switching to other applications and plug-in full
// screen. Assessment mode ("enableMacOSAAC") disables the switch box; the
// full-screen box follows it. Turning the switch box on shows the security
// warning, every time.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsApplicationsViewController final : public PreferencesViewController {
public:
    static constexpr std::string_view kSecurityWarning = "Security Warning";
    static constexpr std::string_view kCannotRemoveProcess = "Cannot Remove Preset Prohibited Process";

    explicit PrefsApplicationsViewController(PreferencesController& preferencesController);

    std::string title() const override { return "Applications"; }
    std::string identifier() const override { return "ApplicationsPane"; }
    std::string imageName() const override { return "ApplicationsIcon"; }
    void willBeDisplayed() override;

    void allowSwitchToApplicationsButton();
    // Told by the prohibited-process list when a preset cannot be removed.
    void showAlertCannotRemoveProcess();

private:
    PreferencesController& preferencesController_;
};

}
