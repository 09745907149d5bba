#include "settings/headless/HeadlessApplicationController.h"

#include <algorithm>
#include <utility>

namespace lorvane {

HeadlessApplicationController::HeadlessApplicationController(
    DialogService& dialogs, BrowserServices& browserController, PreferencesWindowServices& preferencesController)
    : dialogs_(dialogs)
    , browserController_(browserController)
    , preferencesController_(preferencesController)
{
}

int64_t HeadlessApplicationController::showEnterPasswordDialog(
    const std::string& message, WindowHandle window, const std::optional<std::string>& windowTitle)
{
    enterPassword_.clear();
    PasswordDialogResult result = dialogs_.runPasswordDialog({ message, windowTitle, window });
    if (result.returnCode == kPasswordDialogOK)
        enterPassword_ = std::move(result.password);
    return result.returnCode;
}

Alert HeadlessApplicationController::newAlert()
{
    Alert alert = dialogs_.newAlert();
    modalAlertWindows_.push_back(alert.window);
    return alert;
}

void HeadlessApplicationController::runModalAlert(
    const Alert& alert, WindowHandle window, AlertCompletion completionHandler)
{
    if (isAACEnabled_ || wasAACEnabled_) {
        dialogs_.beginSheet(alert, window, std::move(completionHandler));
        return;
    }
    // As the application controller: an alert about another window than
    // the exam's is a sheet on it.
    const ModalResponse response = window && window != browserController_.mainBrowserWindow()
        ? dialogs_.runModalSheet(alert, window)
        : dialogs_.runModal(alert);
    if (completionHandler)
        completionHandler(response);
}

void HeadlessApplicationController::removeAlertWindow(WindowHandle window)
{
    if (!window)
        return;
    auto found = std::find(modalAlertWindows_.begin(), modalAlertWindows_.end(), window);
    if (found != modalAlertWindows_.end())
        modalAlertWindows_.erase(found);
}

void HeadlessApplicationController::presentError(const Error& error, WindowHandle window)
{
    dialogs_.presentError(error, window);
}

void HeadlessApplicationController::setAACEnabled(bool enabled)
{
    isAACEnabled_ = enabled;
    if (enabled)
        wasAACEnabled_ = true;
}

}
