#include "platform/ui/WindowDialogService.h"

#include "platform/core/Assert.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowSystem.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lorvane {

namespace {

constexpr double kMargin = 20;
constexpr double kAlertWidth = 420;
constexpr double kIconSide = 64;
constexpr double kAlertTextX = kMargin + kIconSide + kMargin;
constexpr double kPasswordDialogWidth = 360;
constexpr double kFieldHeight = 24;
constexpr double kButtonHeight = 32;
constexpr double kButtonMinimumWidth = 82;
constexpr double kButtonSpacing = 12;
constexpr double kTextSpacing = 8;

std::string_view iconName(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Warning:
        return WindowDialogService::kWarningIconName;
    case AlertStyle::Informational:
        return WindowDialogService::kInformationalIconName;
    case AlertStyle::Critical:
        return WindowDialogService::kCriticalIconName;
    }
    return WindowDialogService::kWarningIconName;
}

// Lays out a row of buttons from the right edge of `width`, the first one
// rightmost, and returns them in the given order.
std::vector<Button*> addButtonRow(View& content, const WindowSystem& windowSystem, double width,
    const std::vector<std::pair<std::string, std::string>>& identifiersAndTitles)
{
    std::vector<Button*> buttons;
    double right = width - kMargin;
    for (const auto& [identifier, title] : identifiersAndTitles) {
        const double textWidth = windowSystem.textSize(AttributedString(title), 0).width;
        const double buttonWidth = std::max(kButtonMinimumWidth, textWidth + 2 * kButtonSpacing);
        right -= buttonWidth;
        buttons.push_back(&content.addSubview(
            std::make_unique<Button>(identifier, Rect(right, kMargin, buttonWidth, kButtonHeight), title)));
        right -= kButtonSpacing;
    }
    if (!buttons.empty())
        buttons.front()->setKeyEquivalent(std::string(Button::kReturnKeyEquivalent));
    return buttons;
}

// Sizes a window so that its content rectangle is `contentSize`.
void setContentSize(Window& window, Size contentSize)
{
    const double titleBar = window.style() == WindowStyle::Titled ? Window::kTitleBarHeight : 0;
    Rect frame = window.frame();
    frame.size = { contentSize.width, contentSize.height + titleBar };
    window.setFrame(frame);
}

}

WindowDialogService::WindowDialogService(WindowSystem& windowSystem)
    : windowSystem_(windowSystem)
{
}

WindowDialogService::~WindowDialogService() = default;

Alert WindowDialogService::newAlert()
{
    Alert alert;
    alert.window = makeAlertWindow().handle();
    return alert;
}

Window& WindowDialogService::makeAlertWindow()
{
    std::unique_ptr<Window> window = windowSystem_.createWindow(
        { std::string(kAlertWindowKind), Rect(0, 0, kAlertWidth, 150), WindowStyle::Titled, {} });
    // Set once: the program may raise the level of an open alert.
    window->setLevel(kModalPanelWindowLevel);
    Window& made = *window;
    alertWindows_[made.handle().id()] = std::move(window);
    return made;
}

Window& WindowDialogService::prepareAlertWindow(const Alert& alert, Presentation presentation)
{
    auto found = alertWindows_.find(alert.window.id());
    // An alert run a second time (its window went with the first run), or one
    // made elsewhere, gets a new window.
    Window& window = found != alertWindows_.end() ? *found->second : makeAlertWindow();
    window.setContentView(std::make_unique<View>());
    View& content = window.contentView();

    const double textWidth = kAlertWidth - kAlertTextX - kMargin;
    const AttributedString message(AttributedString().append(alert.messageText, Font::boldSystem()));
    const AttributedString informative(AttributedString().append(alert.informativeText, Font::smallSystem()));
    const double messageHeight = windowSystem_.textSize(message, textWidth).height;
    const double informativeHeight = informative.isEmpty() ? 0 : windowSystem_.textSize(informative, textWidth).height;
    const double textHeight = messageHeight + (informativeHeight > 0 ? kTextSpacing + informativeHeight : 0);
    const double height = kMargin + std::max(textHeight, kIconSide) + kMargin + kButtonHeight + kMargin;
    setContentSize(window, { kAlertWidth, height });

    const double top = height - kMargin;
    auto& icon = content.addSubview(
        std::make_unique<ImageView>(std::string(kAlertIcon), Rect(kMargin, top - kIconSide, kIconSide, kIconSide)));
    icon.setImage(Image { std::string(iconName(alert.alertStyle)), { kIconSide, kIconSide } });
    auto& messageLabel = content.addSubview(std::make_unique<Label>(
        std::string(kAlertMessageText), Rect(kAlertTextX, top - messageHeight, textWidth, messageHeight)));
    messageLabel.setAttributedStringValue(message);
    auto& informativeLabel = content.addSubview(std::make_unique<Label>(
        std::string(kAlertInformativeText), Rect(kAlertTextX, top - textHeight, textWidth, informativeHeight)));
    informativeLabel.setAttributedStringValue(informative);

    std::vector<std::pair<std::string, std::string>> buttonSpecs;
    for (size_t i = 0; i < alert.buttons.size(); ++i)
        buttonSpecs.emplace_back(std::string(kAlertButtonPrefix) + std::to_string(i), alert.buttons[i]);
    const std::vector<Button*> buttons = addButtonRow(content, windowSystem_, kAlertWidth, buttonSpecs);
    for (size_t i = 0; i < buttons.size(); ++i) {
        const ModalResponse response = kAlertFirstButtonReturn + static_cast<ModalResponse>(i);
        if (i > 0 && alert.buttons[i] == "Cancel")
            buttons[i]->setKeyEquivalent(std::string(Button::kEscapeKeyEquivalent));
        Window* target = &window;
        if (presentation == Presentation::Sheet)
            buttons[i]->setAction([this, target, response] { windowSystem_.endSheet(*target, response); });
        else
            buttons[i]->setAction([this, response] { windowSystem_.stopModal(response); });
    }
    return window;
}

ModalResponse WindowDialogService::runAlertWindow(Window& window, Window* parent)
{
    if (parent && !parent->isClosed()) {
        windowSystem_.beginSheet(window, parent, nullptr);
        const ModalResponse response = windowSystem_.runModal(window);
        windowSystem_.endSheet(window, response);
        return response;
    }
    window.center();
    const ModalResponse response = windowSystem_.runModal(window);
    window.orderOut();
    return response;
}

ModalResponse WindowDialogService::runModal(const Alert& alert)
{
    Window& window = prepareAlertWindow(alert, Presentation::Modal);
    const uint64_t id = window.handle().id();
    const ModalResponse response = runAlertWindow(window, nullptr);
    alertWindows_.erase(id);
    return response;
}

ModalResponse WindowDialogService::runModalSheet(const Alert& alert, WindowHandle parent)
{
    // A run on a sheet that waits behind another one would wait for good:
    // the alert is a window of its own then.
    Window* parentWindow = windowSystem_.window(parent);
    if (!parentWindow || !parentWindow->isVisible() || windowSystem_.hasSheet(*parentWindow))
        return runModal(alert);
    Window& window = prepareAlertWindow(alert, Presentation::Modal);
    const uint64_t id = window.handle().id();
    const ModalResponse response = runAlertWindow(window, parentWindow);
    alertWindows_.erase(id);
    return response;
}

void WindowDialogService::beginSheet(const Alert& alert, WindowHandle parent, SheetCompletion completion)
{
    Window* parentWindow = windowSystem_.window(parent);
    if (!parentWindow || parentWindow->isClosed()) {
        const ModalResponse response = runModal(alert);
        if (completion)
            completion(response);
        return;
    }
    Window& window = prepareAlertWindow(alert, Presentation::Sheet);
    const uint64_t id = window.handle().id();
    windowSystem_.beginSheet(window, parentWindow, [this, id, completion = std::move(completion)](ModalResponse r) {
        alertWindows_.erase(id);
        if (completion)
            completion(r);
    });
}

PasswordDialogResult WindowDialogService::runPasswordDialog(const PasswordDialog& dialog)
{
    std::unique_ptr<Window> window = windowSystem_.createWindow(
        { std::string(kPasswordDialogWindowKind), Rect(0, 0, kPasswordDialogWidth, 150), WindowStyle::Titled, {} });
    window->setTitle(dialog.windowTitle.value_or(std::string()));
    window->setLevel(kModalPanelWindowLevel);
    const double textWidth = kPasswordDialogWidth - 2 * kMargin;
    const double messageHeight = windowSystem_.textSize(dialog.message, textWidth).height;
    const double height = kMargin + messageHeight + kTextSpacing + kFieldHeight + kMargin + kButtonHeight + kMargin;
    setContentSize(*window, { kPasswordDialogWidth, height });

    View& content = window->contentView();
    const double top = height - kMargin;
    auto& message = content.addSubview(std::make_unique<Label>(
        std::string(kPasswordMessage), Rect(kMargin, top - messageHeight, textWidth, messageHeight)));
    message.setAttributedStringValue(dialog.message);
    auto& field = content.addSubview(std::make_unique<TextField>(std::string(kPasswordField),
        Rect(kMargin, top - messageHeight - kTextSpacing - kFieldHeight, textWidth, kFieldHeight),
        TextField::Kind::Secure));
    const std::vector<Button*> buttons = addButtonRow(content, windowSystem_, kPasswordDialogWidth,
        { { std::string(kPasswordOKButton), "OK" }, { std::string(kPasswordCancelButton), "Cancel" } });
    buttons[0]->setAction([this] { windowSystem_.stopModal(kPasswordDialogOK); });
    buttons[1]->setKeyEquivalent(std::string(Button::kEscapeKeyEquivalent));
    buttons[1]->setAction([this, &field] {
        field.setStringValue({});
        windowSystem_.stopModal(kPasswordDialogCancel);
    });
    (void)window->makeFirstResponder(&field);

    if (dialog.windowWillRun)
        dialog.windowWillRun(window->handle());
    const ModalResponse response = runAlertWindow(*window, windowSystem_.window(dialog.parent));
    PasswordDialogResult result;
    if (response == kPasswordDialogOK) {
        result.returnCode = kPasswordDialogOK;
        result.password = field.stringValue();
    }
    return result;
}

void WindowDialogService::presentError(const Error& error, WindowHandle parent)
{
    Alert alert = newAlert();
    describeError(alert, error);
    Window& window = prepareAlertWindow(alert, Presentation::Modal);
    (void)runAlertWindow(window, windowSystem_.window(parent));
    alertWindows_.erase(alert.window.id());
}

FileDialogResult WindowDialogService::runFileDialog(const FileDialog& dialog)
{
    return windowSystem_.runFileDialog(dialog, windowSystem_.window(dialog.parent));
}

void WindowDialogService::beginFileDialog(const FileDialog& dialog, FileDialogCompletion completion)
{
    windowSystem_.beginFileDialog(dialog, windowSystem_.window(dialog.parent), std::move(completion));
}

}
