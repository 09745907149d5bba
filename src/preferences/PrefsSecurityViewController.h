#pragma once

#include "preferences/PreferencesViewController.h"

namespace lorvane {

class PreferencesController;

// The Security pane: screen capture and sharing, assessment mode, logging
// and the log folder, application-folder install, the kiosk mode, displays,
// and the minimum versions of the exam clients.
//
// Dependent controls follow their check boxes when the user changes them and
// when the pane is shown (which sets control states only and writes no
// setting). Assessment mode (setting "enableMacOSAAC") disables the capture,
// sharing, switcher, Siri, dictation and mirroring switches. The kiosk-mode
// group writes "createNewDesktop" and "killExplorerShell" for its row:
// 0 YES/NO, 1 NO/YES, 2 NO/NO. The log folder ("logDirectoryOSX", "~" for
// the home folder; empty: the standard folder) is chosen in a folder dialog.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsSecurityViewController final : public PreferencesViewController {
public:
    explicit PrefsSecurityViewController(PreferencesController& preferencesController);

    std::string title() const override { return "Security"; }
    std::string identifier() const override { return "SecurityPane"; }
    std::string imageName() const override { return "SecurityIcon"; }
    void willBeDisplayed() override;

    // The actions, named by what their control does.
    void setEnableScreenCapture();
    void setEnableWindowCapture();
    void setEnableEnableAAC();
    void setEnableLogging();
    void setEnableAllowUserAppFolderInstall();
    void setEnableAllowedDisplayBuiltin();
    void setEnableAllowedDisplayBuiltinEnforced();
    void setAllowiOSScreenCapture();
    void setEnablePrintScreen();
    void changedKioskMode();
    void chooseDirectory();
    void selectStandardDirectory();
    // Shows the stored log folder.
    void setLogDirectory();

private:
    bool on(std::string_view outlet) const { return control(outlet)->state; }

    PreferencesController& preferencesController_;
};

}
