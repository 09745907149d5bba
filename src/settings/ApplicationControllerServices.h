#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/ui/Alert.h"
#include "platform/ui/WindowHandle.h"
#include "settings/BrowserServices.h"
#include "settings/PreferencesWindowServices.h"

#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// What the settings code needs of the application controller (QVTController,
// which implements this interface and hands itself to every settings-file
// controller it or others create):
// - the password dialog: showEnterPasswordDialog returns 1 (OK) or 0
//   (Cancel); after OK, enterPassword() holds the text typed (Cancel empties
//   it);
// - the alert registry: newAlert() registers the new alert's window,
//   runModalAlert shows it (a sheet on the window while assessment mode is or
//   was active, else application-modal, the handler then running before the
//   call returns), and the handler removes it again with removeAlertWindow;
// - the standard error presentation on a window;
// - the assessment-mode state, which decides sheets versus modal alerts;
// - quitting by the controller's own decision (setQuittingMyself, then
//   terminate);
// - whether the Option key was held at start;
// - the browser window manager and the preferences window it owns.
//
// Threads: main thread only. The modal operations return once answered; a
// runModalAlert handler may run later (sheet) and is owned until then.
class ApplicationControllerServices {
public:
    using AlertCompletion = std::function<void(ModalResponse)>;

    virtual ~ApplicationControllerServices() = default;

    // Password dialog ------------------------------------------------------
    // `window` is the parent of the dialog (none: a window of its own),
    // `windowTitle` its title (nullopt: none).
    virtual int64_t showEnterPasswordDialog(
        const std::string& message, WindowHandle window, const std::optional<std::string>& windowTitle)
        = 0;
    virtual SecureString enterPassword() const = 0;

    // Alert registry ------------------------------------------------------------
    virtual Alert newAlert() = 0;
    virtual void runModalAlert(const Alert& alert, WindowHandle window, AlertCompletion completionHandler) = 0;
    virtual void removeAlertWindow(WindowHandle window) = 0;

    // Presents the error modally on the window (none: application-modal).
    virtual void presentError(const Error& error, WindowHandle window) = 0;

    // Assessment mode: active now, or active earlier in this session.
    virtual bool isAACEnabled() const = 0;
    virtual bool wasAACEnabled() const = 0;

    // Quitting that the program decided itself: no quit password is asked.
    virtual void setQuittingMyself(bool quittingMyself) = 0;
    virtual void terminate() = 0;

    // Whether the Option key was held when the program started.
    virtual bool alternateKeyPressed() const = 0;

    virtual BrowserServices& browserController() = 0;
    virtual PreferencesWindowServices& preferencesController() = 0;
};

}
