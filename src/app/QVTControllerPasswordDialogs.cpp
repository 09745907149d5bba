// The two dialogs every part of the program asks for passwords with: the
// password dialog (quit, administrator, back-to-start and settings-file
// passwords) and the user-name and password dialog (HTTP authentication).

#include "app/QVTController.h"

#include "app/BrowserControllerServices.h"
#include "app/PreferencesControllerServices.h"
#include "logging/core/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WindowSystem.h"

namespace lorvane {

namespace {

constexpr double kDialogWidth = 420;
constexpr double kMargin = 20;
constexpr double kFieldHeight = 22;
constexpr double kSpacing = 8;
constexpr double kButtonWidth = 90;
constexpr double kButtonHeight = 28;
constexpr double kTitleLineSpacing = 5;

}

// Password dialog ----------------------------------------------------------------------------------------

int64_t QVTController::showEnterPasswordDialog(
    const std::string& message, WindowHandle window, const std::optional<std::string>& windowTitle)
{
    AttributedString text;
    text.append(message, Font::system());
    return showEnterPasswordDialogAttributedText(text, window, windowTitle);
}

int64_t QVTController::showEnterPasswordDialogAttributedText(
    const AttributedString& message, WindowHandle window, const std::optional<std::string>& windowTitle)
{
    enterPassword_.clear();

    WindowHandle parent = window;
    if (parent && parent == browserController().mainBrowserWindow() && browserController().mainBrowserWindowIsFullScreen()) {
        DDLogDebug("%s Not showing the dialog on a full screen browser window", __func__);
        parent = WindowHandle();
    }
    // In assessment mode the dialog has to be a sheet.
    if (!parent && (isAACEnabled_ || wasAACEnabled_))
        parent = browserController().mainBrowserWindow();

    PasswordDialog dialog;
    dialog.parent = parent;
    dialog.windowTitle = windowTitle;
    if (parent && windowTitle && !windowTitle->empty()) {
        // A sheet has no title bar: the title heads the message instead.
        TextRun title { *windowTitle + "\n", Font::boldSystem(), std::nullopt, kTitleLineSpacing };
        dialog.message.append(std::move(title));
        dialog.message.append(message);
    } else {
        dialog.message = message;
    }
    WindowHandle listed;
    dialog.windowWillRun = [this, &listed, ownWindow = !parent](WindowHandle dialogWindow) {
        raiseAboveTheProgramsWindows(dialogWindow);
        // A window of its own: listed with the open alerts while it runs.
        if (ownWindow) {
            listed = dialogWindow;
            addModalAlertWindow(dialogWindow);
        }
    };
    PasswordDialogResult result = platform_.dialogs.runPasswordDialog(dialog);
    removeAlertWindow(listed);
    if (result.returnCode == kPasswordDialogOK)
        enterPassword_ = std::move(result.password);
    return result.returnCode;
}

// User name and password dialog --------------------------------------------------------------------------

void QVTController::showEnterUsernamePasswordDialog(const std::string& message, WindowHandle window,
    const std::optional<std::string>& windowTitle, const std::string& username, UsernamePasswordHandler handler)
{
    // One request at a time: an open one is answered before the next is shown,
    // so that its caller is never left waiting.
    if (usernamePasswordDialog_) {
        DDLogWarn("A new user name and password request closes the open one");
        endUsernamePasswordDialog(kUsernamePasswordClosedByProgram);
    }
    senderModalDelegate_ = std::move(handler);

    WindowSystem& windowSystem = platform_.windowSystem;
    const AttributedString text(message);
    const double textWidth = kDialogWidth - 2 * kMargin;
    const double messageHeight = windowSystem.textSize(text, textWidth).height;
    const double height = kMargin + messageHeight + 2 * (kSpacing + kFieldHeight) + kMargin + kButtonHeight + kMargin;
    usernamePasswordDialog_ = windowSystem.createWindow({ std::string(kUsernamePasswordDialogWindowKind),
        Rect(0, 0, kDialogWidth, height + Window::kTitleBarHeight), WindowStyle::Titled, {} });
    Window& dialog = *usernamePasswordDialog_;
    dialog.setLevel(kModalPanelWindowLevel);
    View& content = dialog.contentView();
    double top = height - kMargin;
    auto& messageLabel = content.addSubview(
        std::make_unique<Label>(std::string(kUsernamePasswordText), Rect(kMargin, top - messageHeight, textWidth, messageHeight)));
    top -= messageHeight + kSpacing;
    auto& usernameField = content.addSubview(std::make_unique<TextField>(
        std::string(kUsernameField), Rect(kMargin, top - kFieldHeight, textWidth, kFieldHeight), TextField::Kind::Plain));
    top -= kFieldHeight + kSpacing;
    auto& passwordField = content.addSubview(std::make_unique<TextField>(std::string(kPasswordSecureField),
        Rect(kMargin, top - kFieldHeight, textWidth, kFieldHeight), TextField::Kind::Secure));
    auto& ok = content.addSubview(std::make_unique<Button>(std::string(kUsernamePasswordOKButton),
        Rect(kDialogWidth - kMargin - kButtonWidth, kMargin, kButtonWidth, kButtonHeight), "OK"));
    auto& cancel = content.addSubview(std::make_unique<Button>(std::string(kUsernamePasswordCancelButton),
        Rect(kDialogWidth - kMargin - 2 * kButtonWidth - kSpacing, kMargin, kButtonWidth, kButtonHeight), "Cancel"));
    // Return in either field confirms, as in every dialog of the program.
    ok.setKeyEquivalent(std::string(Button::kReturnKeyEquivalent));
    ok.setAction([this] { endUsernamePasswordDialog(kUsernamePasswordOK); });
    cancel.setKeyEquivalent(std::string(Button::kEscapeKeyEquivalent));
    cancel.setAction([this] { endUsernamePasswordDialog(kUsernamePasswordCancel); });

    usernameField.setStringValue(username);
    passwordField.setStringValue({});
    (void)dialog.makeFirstResponder(username.empty() ? &usernameField : &passwordField);
    if (windowTitle)
        dialog.setTitle(*windowTitle);
    messageLabel.setAttributedStringValue(text);

    BrowserControllerServices& browser = browserController();
    Window* parent = nullptr;
    if (window && !browser.mainBrowserWindowIsFullScreen() && !preferencesController().preferencesAreOpen())
        parent = windowSystem.window(window);
    if (!parent) {
        addModalAlertWindow(dialog.handle());
        // In assessment mode it is a sheet on the main browser window, still listed.
        if (isAACEnabled_ || wasAACEnabled_)
            parent = windowSystem.window(browser.mainBrowserWindow());
        else
            dialog.center();
    }
    windowSystem.beginSheet(dialog, parent, [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse returnCode) {
        if (!alive.lock())
            return;
        DDLogDebug("sheetDidEnd with return code: %lld", static_cast<long long>(returnCode));
        std::unique_ptr<Window> ended = std::move(usernamePasswordDialog_);
        UsernamePasswordHandler handler = std::move(senderModalDelegate_);
        if (!ended)
            return;
        ended->orderOut();
        removeAlertWindow(ended->handle());
        const std::string username(ended->contentView().find<TextField>(kUsernameField)->stringValue().view());
        const SecureString password = ended->contentView().find<TextField>(kPasswordSecureField)->stringValue();
        // No server gets an empty user name and password for a person who
        // typed nothing: the sheet counts as cancelled.
        if (returnCode == kUsernamePasswordOK && username.empty() && password.view().empty()) {
            DDLogWarn("The log-in sheet was confirmed without a user name or password: cancelled, nothing is sent");
            returnCode = kUsernamePasswordCancel;
        }
        if (handler)
            handler(username, password, returnCode);
    });
}

void QVTController::hideEnterUsernamePasswordDialog()
{
    if (!usernamePasswordDialog_) {
        DDLogDebug("%s: no user name and password dialog is open", __func__);
        return;
    }
    endUsernamePasswordDialog(kUsernamePasswordClosedByProgram);
}

void QVTController::endUsernamePasswordDialog(int64_t returnCode)
{
    Window& dialog = *usernamePasswordDialog_;
    if (returnCode != kUsernamePasswordOK)
        dialog.contentView().find<TextField>(kUsernameField)->setStringValue({});
    if (returnCode == kUsernamePasswordClosedByProgram)
        dialog.contentView().find<TextField>(kPasswordSecureField)->setStringValue({});
    removeAlertWindow(dialog.handle());
    platform_.windowSystem.endSheet(dialog, returnCode);
}

}
