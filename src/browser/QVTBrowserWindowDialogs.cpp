// A browser window's page dialogs (script alerts and confirmations; prompts
// stay unanswered) and the log-ins its loads ask for.

#include "browser/QVTBrowserWindow.h"

#include "app/QVTController.h"
#include "browser/QVTOSXBrowserController.h"
#include "logging/core/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/DialogService.h"

namespace lorvane {

namespace {

void bringWindowToFront(QVTOSXBrowserController& browserController, Window& window)
{
    browserController.qvtController().platform().application.activateIgnoringOtherApps();
    window.makeKeyAndOrderFront();
}

}

void QVTBrowserWindow::bringToFront() { bringWindowToFront(browserController_, window_); }

void QVTBrowserWindow::runScriptAlert(QVTOSXBrowserController& browserController, Window& window,
    const std::string& pageTitle, const std::string& message, OnceReply<void> reply)
{
    bringWindowToFront(browserController, window);
    QVTController& controller = browserController.qvtController();
    Alert alert = controller.newAlert();
    alert.messageText = pageTitle;
    alert.informativeText = message;
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Informational;
    auto pending = std::make_shared<OnceReply<void>>(std::move(reply));
    controller.runModalAlert(alert, browserController.mainBrowserWindow(), [pending](ModalResponse) { (*pending)(); });
}

void QVTBrowserWindow::runScriptConfirm(QVTOSXBrowserController& browserController, Window& window,
    const std::string& pageTitle, const std::string& message, OnceReply<bool> reply)
{
    bringWindowToFront(browserController, window);
    QVTController& controller = browserController.qvtController();
    auto pending = std::make_shared<OnceReply<bool>>(std::move(reply));
    if (controller.isAACEnabled() || controller.wasAACEnabled()) {
        // Assessment mode: the confirmation is a sheet of this window.
        Alert alert = controller.platform().dialogs.newAlert();
        alert.messageText = pageTitle + "\n\n" + message;
        alert.addButtonWithTitle("OK");
        alert.addButtonWithTitle("Cancel");
        controller.platform().dialogs.beginSheet(
            alert, window.handle(), [pending](ModalResponse response) { (*pending)(response == kAlertFirstButtonReturn); });
        return;
    }
    // Run through the registry, which lists it as open until it is answered.
    Alert alert = controller.newAlert();
    alert.messageText = pageTitle;
    alert.informativeText = message;
    alert.addButtonWithTitle("OK");
    alert.addButtonWithTitle("Cancel");
    alert.alertStyle = AlertStyle::Informational;
    controller.runModalAlert(alert, window.handle(),
        [pending](ModalResponse response) { (*pending)(response == kAlertFirstButtonReturn); });
}

void QVTBrowserWindow::runScriptAlert(Page& page, const WebFrame&, const std::string& message, OnceReply<void> reply)
{
    runScriptAlert(browserController_, window_, page.title(), message, std::move(reply));
}

void QVTBrowserWindow::runScriptConfirm(Page& page, const WebFrame&, const std::string& message, OnceReply<bool> reply)
{
    runScriptConfirm(browserController_, window_, page.title(), message, std::move(reply));
}

void QVTBrowserWindow::runScriptPrompt(
    Page&, const WebFrame&, const std::string& message, const std::string&, OnceReply<std::optional<std::string>>)
{
    // Prompts are not answered: the dropped reply gives the script no text.
    DDLogInfo("A script prompt was not answered: %s", message.c_str());
}

void QVTBrowserWindow::exceededDatabaseQuota(Page&, const WebFrame&, const std::string&, const std::string& databaseName,
    std::function<void(uint64_t bytes)> setQuota)
{
    if (setQuota) {
        setQuota(kDatabaseQuota);
        return;
    }
    DDLogError("Could not increase quota to %llu bytes for database %s", static_cast<unsigned long long>(kDatabaseQuota),
        databaseName.c_str());
}

void QVTBrowserWindow::didReceiveAuthenticationChallenge(
    Page&, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply)
{
    logIn_->ask(window_.handle(), challenge, std::move(reply));
}

void QVTBrowserWindow::didCancelAuthenticationChallenge(Page&, uint64_t challengeIdentifier)
{
    logIn_->cancelled(challengeIdentifier);
}

}
