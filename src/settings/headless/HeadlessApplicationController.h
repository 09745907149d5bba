#pragma once

#include "platform/ui/DialogService.h"
#include "settings/ApplicationControllerServices.h"

#include <vector>

namespace lorvane {

// The application controller's services until the real controller exists,
// and in tests, on a DialogService (in tests the WindowDialogService of a
// HeadlessMachine):
// - the password dialog runs the service's password dialog and keeps the
//   text of an OK in enterPassword() (Cancel empties it);
// - newAlert() registers the alert's window in modalAlertWindows() until
//   removeAlertWindow(); runModalAlert shows a sheet on the given window while
//   assessment mode is or was active, else, as the application controller,
//   runs the alert as a sheet on a window other than the main browser
//   window (runModalSheet) or modally, and then calls the handler;
// - assessment mode and the Option key at start are off unless the creator
//   sets them (on Linux there is no assessment mode);
// - setQuittingMyself and terminate are recorded: terminateRequested().
//
// Threads: main thread only. The dialog service, the browser and the
// preferences window it is given must outlive it.
class HeadlessApplicationController final : public ApplicationControllerServices {
public:
    HeadlessApplicationController(
        DialogService& dialogs, BrowserServices& browserController, PreferencesWindowServices& preferencesController);

    int64_t showEnterPasswordDialog(
        const std::string& message, WindowHandle window, const std::optional<std::string>& windowTitle) override;
    SecureString enterPassword() const override { return enterPassword_; }

    Alert newAlert() override;
    void runModalAlert(const Alert& alert, WindowHandle window, AlertCompletion completionHandler) override;
    void removeAlertWindow(WindowHandle window) override;
    const std::vector<WindowHandle>& modalAlertWindows() const { return modalAlertWindows_; }

    void presentError(const Error& error, WindowHandle window) override;

    bool isAACEnabled() const override { return isAACEnabled_; }
    bool wasAACEnabled() const override { return wasAACEnabled_; }
    void setAACEnabled(bool enabled);

    void setQuittingMyself(bool quittingMyself) override { quittingMyself_ = quittingMyself; }
    bool quittingMyself() const { return quittingMyself_; }
    void terminate() override { terminateRequested_ = true; }
    bool terminateRequested() const { return terminateRequested_; }

    bool alternateKeyPressed() const override { return alternateKeyPressed_; }
    void setAlternateKeyPressed(bool pressed) { alternateKeyPressed_ = pressed; }

    BrowserServices& browserController() override { return browserController_; }
    PreferencesWindowServices& preferencesController() override { return preferencesController_; }

private:
    DialogService& dialogs_;
    BrowserServices& browserController_;
    PreferencesWindowServices& preferencesController_;
    SecureString enterPassword_;
    std::vector<WindowHandle> modalAlertWindows_;
    bool isAACEnabled_ = false;
    bool wasAACEnabled_ = false;
    bool quittingMyself_ = false;
    bool terminateRequested_ = false;
    bool alternateKeyPressed_ = false;
};

}
