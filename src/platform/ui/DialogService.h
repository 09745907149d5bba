#pragma once

#include "platform/core/Error.h"
#include "platform/ui/Alert.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/PasswordDialog.h"
#include "platform/ui/WindowHandle.h"

#include <functional>

namespace lorvane {

// The window system's alerts and dialogs: application-modal alerts, alerts
// as sheets on a parent window, the password dialog, the file dialogs and
// the standard presentation of an error. The application controller builds
// its alert registry and its password dialog on it, the preferences window
// asks its file dialogs of it; nothing else above the platform layer talks
// to it directly. WindowDialogService makes them windows of a
// WindowSystem; an alert's `window` is the handle of its window there.
//
// Threads: main thread only. The modal operations run a nested main loop and
// return once the user answered (main-queue tasks and common-mode timers
// keep running meanwhile); beginSheet returns at once and calls its
// completion later on the main thread, exactly once. The completion is owned
// by the service until then.
class DialogService {
public:
    // The standard presentation of an error in an alert: its description as
    // the message, its failure reason and recovery suggestion (those it has)
    // as the informative text, and one "OK" button.
    static void describeError(Alert& alert, const Error& error);

    using SheetCompletion = std::function<void(ModalResponse)>;

    virtual ~DialogService();

    // A new alert with a window of its own, not shown yet.
    virtual Alert newAlert() = 0;

    // Shows the alert application-modal and returns the button pressed.
    virtual ModalResponse runModal(const Alert& alert) = 0;

    // Shows the alert as a sheet on `parent` and returns the button pressed:
    // application-modal as runModal, and so without a parent on the screen
    // or while another sheet is on it.
    virtual ModalResponse runModalSheet(const Alert& alert, WindowHandle parent) = 0;

    // Shows the alert as a sheet on `parent`; the completion receives the
    // button pressed. Without a parent the alert runs application-modal and
    // the completion is called before this returns.
    virtual void beginSheet(const Alert& alert, WindowHandle parent, SheetCompletion completion) = 0;

    // Shows the password dialog (a sheet on its parent, or a window of its
    // own) and returns once OK or Cancel closed it.
    virtual PasswordDialogResult runPasswordDialog(const PasswordDialog& dialog) = 0;

    // Presents the error and returns once it was dismissed: a sheet on
    // `parent` (application-modal without one) with its description as the
    // message, its failure reason and recovery suggestion as the informative
    // text, and one "OK" button.
    virtual void presentError(const Error& error, WindowHandle parent) = 0;

    // Runs the file dialog (a sheet on its parent, or application-modal)
    // and returns the path chosen, or nullopt when the user cancelled.
    virtual FileDialogResult runFileDialog(const FileDialog& dialog) = 0;
    // Shows the file dialog and returns at once; the completion gets the
    // answer on a later turn of the main loop, exactly once (also when the
    // parent goes first: then as cancelled).
    virtual void beginFileDialog(const FileDialog& dialog, FileDialogCompletion completion) = 0;
};

}
