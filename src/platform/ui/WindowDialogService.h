#pragma once

#include "platform/ui/DialogService.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

namespace lorvane {

class Window;
class WindowSystem;

// The dialogs as windows of a WindowSystem, on any desktop: an alert is a
// window of kind kAlertWindowKind with an icon, its message, its informative
// text and its buttons; the password dialog one of kind
// kPasswordDialogWindowKind with its message, a secure field and OK and
// Cancel. Tests find the views by the identifiers below.
//
// newAlert() makes the alert's window (hidden) at once, at the modal-panel
// level through the level mapper, so that the program can raise its level
// while it is open; the window goes when the alert's run or sheet ends (an
// alert that is never run keeps it until the service goes). The password
// dialog runs at the modal-panel level too. A sheet on a parent that no
// longer exists runs modally.
//
// Threads: main thread only. Lifetime: borrows the window system, which
// must outlive it.
class WindowDialogService final : public DialogService {
public:
    static constexpr std::string_view kAlertWindowKind = "Alert";
    static constexpr std::string_view kPasswordDialogWindowKind = "PasswordDialog";

    // Views of an alert window: the icon (an image named after the style),
    // the message, the informative text, and the buttons "alertButton0",
    // "alertButton1", ... in the alert's order (the first is the default).
    static constexpr std::string_view kAlertIcon = "alertIcon";
    static constexpr std::string_view kAlertMessageText = "messageText";
    static constexpr std::string_view kAlertInformativeText = "informativeText";
    static constexpr std::string_view kAlertButtonPrefix = "alertButton";
    static constexpr std::string_view kWarningIconName = "alertWarning";
    static constexpr std::string_view kInformationalIconName = "alertInformational";
    static constexpr std::string_view kCriticalIconName = "alertCritical";

    // Views of the password dialog.
    static constexpr std::string_view kPasswordMessage = "enterPasswordDialog";
    static constexpr std::string_view kPasswordField = "enterPassword";
    static constexpr std::string_view kPasswordOKButton = "okEnterPassword";
    static constexpr std::string_view kPasswordCancelButton = "cancelEnterPassword";

    explicit WindowDialogService(WindowSystem& windowSystem);
    ~WindowDialogService() override;

    Alert newAlert() override;
    ModalResponse runModal(const Alert& alert) override;
    ModalResponse runModalSheet(const Alert& alert, WindowHandle parent) override;
    void beginSheet(const Alert& alert, WindowHandle parent, SheetCompletion completion) override;
    PasswordDialogResult runPasswordDialog(const PasswordDialog& dialog) override;
    void presentError(const Error& error, WindowHandle parent) override;
    // The window system's own file dialogs.
    FileDialogResult runFileDialog(const FileDialog& dialog) override;
    void beginFileDialog(const FileDialog& dialog, FileDialogCompletion completion) override;

private:
    enum class Presentation { Modal, Sheet };

    Window& makeAlertWindow();
    // The alert's window, laid out with its content; its buttons end the
    // modal run or the sheet.
    Window& prepareAlertWindow(const Alert& alert, Presentation presentation);
    // Runs the alert's window modally, as a sheet on `parent` when there is one.
    ModalResponse runAlertWindow(Window& window, Window* parent);

    WindowSystem& windowSystem_;
    std::map<uint64_t, std::unique_ptr<Window>> alertWindows_;
};

}
