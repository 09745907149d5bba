#include "platform/headless/HeadlessOperator.h"

#include "platform/core/Assert.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessWindowSystem.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Menu.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/WindowDialogService.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lorvane {

namespace {

using Dialogs = WindowDialogService;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string labelText(Window& window, std::string_view identifier)
{
    Label* label = window.contentView().find<Label>(identifier);
    return label ? label->stringValue() : std::string();
}

// What a modal run shows, in words: "modal alert "Quit Lorvane"".
std::string describeRun(Window& window)
{
    if (window.kind() == Dialogs::kAlertWindowKind)
        return "modal alert " + quoted(labelText(window, Dialogs::kAlertMessageText));
    if (window.kind() == Dialogs::kPasswordDialogWindowKind)
        return "password dialog " + quoted(labelText(window, Dialogs::kPasswordMessage));
    return "modal run of the window of kind " + quoted(window.kind());
}

void describeView(const View& view, int depth, std::string& out)
{
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    if (auto* label = dynamic_cast<const Label*>(&view))
        out += "Label " + quoted(label->stringValue());
    else if (auto* field = dynamic_cast<const TextField*>(&view))
        out += std::string(field->isSecure() ? "SecureTextField" : "TextField")
            + (field->isSecure() ? std::string() : " " + quoted(field->stringValue().view()));
    else if (auto* button = dynamic_cast<const Button*>(&view))
        out += "Button " + quoted(button->title()) + (button->isEnabled() ? "" : " (disabled)");
    else if (auto* checkBox = dynamic_cast<const CheckBox*>(&view))
        out += std::string("CheckBox [") + (checkBox->isTicked() ? "x" : " ") + "] " + quoted(checkBox->title());
    else if (auto* popUp = dynamic_cast<const PopUpButton*>(&view)) {
        const int selected = popUp->selectedIndex();
        out += "PopUpButton "
            + quoted(selected >= 0 && static_cast<size_t>(selected) < popUp->items().size()
                    ? popUp->items()[static_cast<size_t>(selected)]
                    : std::string())
            + (popUp->isEnabled() ? "" : " (disabled)");
    } else if (auto* textView = dynamic_cast<const TextView*>(&view))
        out += "TextView " + quoted(textView->attributedString().string());
    else if (auto* image = dynamic_cast<const ImageView*>(&view))
        out += "ImageView " + quoted(image->image() ? image->image()->name : std::string());
    else if (dynamic_cast<const ProgressIndicator*>(&view))
        out += "ProgressIndicator";
    else if (auto* table = dynamic_cast<const TableView*>(&view)) {
        out += "TableView of " + std::to_string(table->numberOfRows()) + " rows, "
            + std::to_string(table->firstVisibleRow()) + " first in view, "
            + (table->selectedRow() < 0 ? std::string("none") : std::to_string(table->selectedRow())) + " selected"
            + (table->isEnabled() ? "" : " (disabled)");
        for (size_t row = 0; row < table->numberOfRows(); ++row) {
            out += "\n" + std::string(static_cast<size_t>(depth + 1) * 2, ' ') + "row " + std::to_string(row) + ":";
            for (const TableCell& cell : table->rows()[row])
                out += " " + quoted(cell.choice >= 0 ? std::to_string(cell.choice) : cell.text) + (cell.ticked ? "[x]" : "");
        }
    }
    else
        out += "View";
    if (!view.identifier().empty())
        out += " #" + view.identifier();
    if (view.isHidden())
        out += " (hidden)";
    out += "\n";
    for (const auto& subview : view.subviews())
        describeView(*subview, depth + 1, out);
}

}

HeadlessOperator::HeadlessOperator(
    HeadlessWindowSystem& windowSystem, HeadlessInput& input, HeadlessApplication& application, Runtime& runtime)
    : windowSystem_(windowSystem)
    , input_(input)
    , application_(application)
    , runtime_(runtime)
    , failureHandler_([](const std::string& problem) {
        std::fprintf(stderr, "HeadlessOperator: %s\n", problem.c_str());
        LORVANE_ASSERT(!"the program showed what no script answers");
    })
{
    windowSystem_.setModalHandler([this](Window& window) { modalRunBegan(window); });
    windowSystem_.setSheetHandler([this](Window& sheet, Window* parent) { sheetBegan(sheet, parent); });
    windowSystem_.setMenuHandler([this](Menu& menu) { menuBegan(menu); });
    windowSystem_.setFileDialogHandler([this](const FileDialog& dialog) { return fileDialogBegan(dialog); });
}

HeadlessOperator::~HeadlessOperator()
{
    *alive_ = false;
    windowSystem_.setModalHandler(nullptr);
    windowSystem_.setSheetHandler(nullptr);
    windowSystem_.setMenuHandler(nullptr);
    windowSystem_.setFileDialogHandler(nullptr);
}

void HeadlessOperator::setFailureHandler(FailureHandler handler)
{
    LORVANE_ASSERT(handler);
    failureHandler_ = std::move(handler);
}

void HeadlessOperator::answerAlert(ModalResponse response, std::optional<std::string> expectedMessage)
{
    script_.push_back({ Answer::Kind::Alert, response, {}, std::move(expectedMessage), {}, {} });
}

void HeadlessOperator::answerPassword(std::string_view password, std::optional<std::string> expectedMessage)
{
    script_.push_back(
        { Answer::Kind::Password, kModalResponseAbort, std::string(password), std::move(expectedMessage), {}, {} });
}

void HeadlessOperator::cancelPassword(std::optional<std::string> expectedMessage)
{
    script_.push_back({ Answer::Kind::CancelPassword, kModalResponseAbort, {}, std::move(expectedMessage), {}, {} });
}

void HeadlessOperator::answerModalRun(ModalAction action, Duration delay)
{
    LORVANE_ASSERT(action);
    script_.push_back({ Answer::Kind::Action, kModalResponseAbort, {}, std::nullopt, std::move(action), delay });
}

void HeadlessOperator::chooseMenuItem(std::string title) { menuScript_.push_back({ std::move(title) }); }

void HeadlessOperator::dismissMenu() { menuScript_.push_back({ std::nullopt }); }

std::vector<HeadlessOperator::ShownDialog> HeadlessOperator::pendingSheets() const
{
    std::vector<ShownDialog> open;
    for (const ShownDialog& dialog : dialogsShown_) {
        if (dialog.kind != ShownDialog::Kind::Sheet)
            continue;
        Window* window = windowSystem_.window(dialog.window);
        if (window && windowSystem_.sheetParent(*window))
            open.push_back(dialog);
    }
    return open;
}

bool HeadlessOperator::endSheet(WindowHandle sheet, ModalResponse response)
{
    Window* window = windowSystem_.window(sheet);
    if (!window || !windowSystem_.sheetParent(*window))
        return refuse("no sheet is open in that window");
    if (window->kind() == Dialogs::kAlertWindowKind && response >= kAlertFirstButtonReturn) {
        const std::string button
            = std::string(Dialogs::kAlertButtonPrefix) + std::to_string(response - kAlertFirstButtonReturn);
        if (window->contentView().findView(button))
            return click(*window, button);
    }
    windowSystem_.endSheet(*window, response);
    return true;
}

bool HeadlessOperator::refuse(std::string reason)
{
    lastRefusal_ = std::move(reason);
    return false;
}

View* HeadlessOperator::reach(Window& window, std::string_view identifier)
{
    View* view = identifier.empty() ? &window.contentView() : window.contentView().findView(identifier);
    if (!view) {
        (void)refuse("the window of kind " + quoted(window.kind()) + " has no view " + quoted(identifier));
        return nullptr;
    }
    if (std::optional<std::string> refusal = windowSystem_.inputRefusal(window)) {
        (void)refuse(*refusal);
        return nullptr;
    }
    if (view->isHiddenOrHasHiddenAncestor()) {
        (void)refuse("the view " + quoted(identifier) + " is hidden");
        return nullptr;
    }
    return view;
}

template <class T> T* HeadlessOperator::reachAs(Window& window, std::string_view identifier, const char* what)
{
    View* view = reach(window, identifier);
    if (!view)
        return nullptr;
    T* typed = dynamic_cast<T*>(view);
    if (!typed)
        (void)refuse("the view " + quoted(identifier) + " is not a " + what);
    return typed;
}

void HeadlessOperator::bringFront(Window& window)
{
    if (!window.traits().ordersFrontOnClick)
        return;
    if (!application_.isActive())
        application_.activateIgnoringOtherApps();
    window.makeKeyAndOrderFront();
}

void HeadlessOperator::answerFileDialog(std::string path, std::optional<FileDialogKind> expectedKind)
{
    fileDialogScript_.push_back({ { std::move(path) }, expectedKind });
}

void HeadlessOperator::answerFileDialogWithFiles(std::vector<std::string> paths, std::optional<FileDialogKind> expectedKind)
{
    LORVANE_ASSERT(!paths.empty());
    fileDialogScript_.push_back({ std::move(paths), expectedKind });
}

void HeadlessOperator::cancelFileDialog(std::optional<FileDialogKind> expectedKind)
{
    fileDialogScript_.push_back({ {}, expectedKind });
}

FileDialogSelection HeadlessOperator::fileDialogBegan(const FileDialog& dialog)
{
    fileDialogsShown_.push_back(dialog);
    if (fileDialogScript_.empty()) {
        fail("nobody answers the file dialog \"" + dialog.title + "\"");
        return {};
    }
    FileDialogAnswer answer = std::move(fileDialogScript_.front());
    fileDialogScript_.pop_front();
    if (answer.expectedKind && *answer.expectedKind != dialog.kind) {
        fail("the file dialog \"" + dialog.title + "\" is not of the kind the script answers");
        return {};
    }
    return answer.paths;
}

bool HeadlessOperator::clickCloseButton(Window& window)
{
    if (window.style() != WindowStyle::Titled)
        return refuse("the window of kind " + quoted(window.kind()) + " has no title bar");
    if (std::optional<std::string> refusal = windowSystem_.inputRefusal(window))
        return refuse(*refusal);
    if (!window.closeButtonEnabled())
        return refuse("the close button of the window of kind " + quoted(window.kind()) + " is disabled");
    (void)windowSystem_.userClicksCloseButton(window);
    return true;
}

bool HeadlessOperator::miniaturize(Window& window)
{
    if (window.style() != WindowStyle::Titled)
        return refuse("the window of kind " + quoted(window.kind()) + " has no title bar");
    if (std::optional<std::string> refusal = windowSystem_.inputRefusal(window))
        return refuse(*refusal);
    windowSystem_.userMiniaturizes(window);
    return true;
}

bool HeadlessOperator::dropFiles(Window& window, const std::vector<std::string>& paths)
{
    if (!window.isVisible())
        return refuse("the window of kind " + quoted(window.kind()) + " is not on the screen");
    if (std::optional<std::string> refusal = windowSystem_.inputRefusal(window))
        return refuse(*refusal);
    if (!windowSystem_.userDropsFiles(window, paths))
        return refuse("the window of kind " + quoted(window.kind()) + " refused the drop");
    return true;
}

bool HeadlessOperator::beginDrag(Window& window)
{
    LORVANE_ASSERT(!drag_);
    if (window.style() != WindowStyle::Titled)
        return refuse("the window of kind " + quoted(window.kind()) + " has no title bar");
    if (std::optional<std::string> refusal = windowSystem_.inputRefusal(window))
        return refuse(*refusal);
    const Rect frame = window.frame();
    const Point titleBar { frame.midX(), frame.maxY() - Window::kTitleBarHeight / 2 };
    input_.movePointer(titleBar);
    input_.holdMouseButtons(input_.pressedMouseButtons() | kLeftMouseButton);
    bringFront(window);
    drag_ = Drag { window.handle(), titleBar };
    windowSystem_.userBeginsDrag(window);
    return true;
}

void HeadlessOperator::dragPointerTo(Point location)
{
    LORVANE_ASSERT(drag_);
    input_.movePointer(location);
}

void HeadlessOperator::endDrag()
{
    LORVANE_ASSERT(drag_);
    const Drag drag = *drag_;
    drag_.reset();
    input_.holdMouseButtons(input_.pressedMouseButtons() & ~kLeftMouseButton);
    Window* window = windowSystem_.window(drag.window);
    if (!window)
        return;
    const Point end = input_.pointerLocation();
    Rect frame = window->frame();
    frame.origin.x += end.x - drag.start.x;
    frame.origin.y += end.y - drag.start.y;
    windowSystem_.userMovesWindow(*window, frame);
}

bool HeadlessOperator::click(Window& window, std::string_view identifier)
{
    View* view = reach(window, identifier);
    if (!view)
        return false;
    if (const MouseHandlers* handlers = view->mouseHandlers()) {
        bringFront(window);
        const MouseHandlers copy = *handlers;
        if (copy.down)
            copy.down();
        if (copy.up)
            copy.up();
        return true;
    }
    if (auto* field = dynamic_cast<TextField*>(view)) {
        bringFront(window);
        if (field->isEditable())
            (void)window.makeFirstResponder(field);
        return true;
    }
    if (auto* button = dynamic_cast<Button*>(view); button && !button->isEnabled())
        return refuse("the button " + quoted(identifier) + " is disabled");
    bringFront(window);
    if (!(view = focusLeavesFields(window, identifier)))
        return false;
    if (auto* button = dynamic_cast<Button*>(view))
        button->performClick();
    else if (auto* checkBox = dynamic_cast<CheckBox*>(view))
        checkBox->performClick();
    return true;
}

View* HeadlessOperator::focusLeavesFields(Window& window, std::string_view identifier)
{
    (void)window.makeFirstResponder(nullptr);
    window.endEditing();
    return reach(window, identifier);
}

bool HeadlessOperator::type(Window& window, std::string_view fieldIdentifier, std::string_view text)
{
    auto* field = reachAs<TextField>(window, fieldIdentifier, "text field");
    if (!field)
        return false;
    if (!field->isEditable())
        return refuse("the field " + quoted(fieldIdentifier) + " is not editable");
    bringFront(window);
    if (!window.isKeyWindow())
        return refuse("the window of kind " + quoted(window.kind()) + " cannot take keyboard input");
    (void)window.makeFirstResponder(field);
    field->userTyped(text);
    return true;
}

bool HeadlessOperator::pressEnter(Window& window, std::string_view fieldIdentifier)
{
    auto* field = reachAs<TextField>(window, fieldIdentifier, "text field");
    if (!field)
        return false;
    bringFront(window);
    if (!window.isKeyWindow())
        return refuse("the window of kind " + quoted(window.kind()) + " cannot take keyboard input");
    (void)window.makeFirstResponder(field);
    // Return ends the edit first; that may rebuild the views.
    field->endEditing();
    if (!(field = reachAs<TextField>(window, fieldIdentifier, "text field")))
        return false;
    if (std::function<void()> action = field->action()) {
        action();
        return true;
    }
    std::function<Button*(View&)> findDefault = [&](View& view) -> Button* {
        if (auto* button = dynamic_cast<Button*>(&view); button
            && button->keyEquivalent() == Button::kReturnKeyEquivalent && button->isEnabled()
            && !button->isHiddenOrHasHiddenAncestor())
            return button;
        for (const auto& subview : view.subviews()) {
            if (Button* found = findDefault(*subview))
                return found;
        }
        return nullptr;
    };
    if (Button* button = findDefault(window.contentView()))
        button->performClick();
    return true;
}

bool HeadlessOperator::tick(Window& window, std::string_view checkBoxIdentifier, bool ticked)
{
    auto* checkBox = reachAs<CheckBox>(window, checkBoxIdentifier, "check box");
    if (!checkBox)
        return false;
    bringFront(window);
    if (!(checkBox = dynamic_cast<CheckBox*>(focusLeavesFields(window, checkBoxIdentifier))))
        return false;
    if (checkBox->isTicked() != ticked)
        checkBox->performClick();
    return true;
}

TableView* HeadlessOperator::useTableRow(Window& window, std::string_view identifier, size_t row)
{
    TableView* table = useTable(window, identifier);
    if (table && !table->isRowVisible(row)) {
        (void)refuse("row " + std::to_string(row) + " of the table " + quoted(identifier) + " is not in view (rows "
            + std::to_string(table->firstVisibleRow()) + " to "
            + std::to_string(table->firstVisibleRow() + table->visibleRowCount() - 1) + " are)");
        return nullptr;
    }
    return table;
}

TableView* HeadlessOperator::useTable(Window& window, std::string_view identifier)
{
    auto* table = reachAs<TableView>(window, identifier, "table");
    if (!table)
        return nullptr;
    if (!table->isEnabled()) {
        (void)refuse("the table " + quoted(identifier) + " is disabled");
        return nullptr;
    }
    bringFront(window);
    table = dynamic_cast<TableView*>(focusLeavesFields(window, identifier));
    if (!table)
        (void)refuse("the table " + quoted(identifier) + " went when the edits ended");
    return table;
}

bool HeadlessOperator::clickTableRow(Window& window, std::string_view tableIdentifier, size_t row)
{
    TableView* table = useTableRow(window, tableIdentifier, row);
    return table && table->userSelectRow(row);
}

bool HeadlessOperator::scrollTable(Window& window, std::string_view tableIdentifier, long rows)
{
    auto* table = reachAs<TableView>(window, tableIdentifier, "table");
    if (!table)
        return false;
    // The wheel scrolls a table that takes no clicks too, and ends no edit.
    const long first = static_cast<long>(table->firstVisibleRow()) + rows;
    table->userScrolled(static_cast<size_t>(std::max(0L, first)));
    return true;
}

bool HeadlessOperator::pressTableKey(Window& window, std::string_view tableIdentifier, TableKey key)
{
    TableView* table = useTable(window, tableIdentifier);
    if (!table)
        return false;
    if (!table->userPressKey(key))
        return refuse("the table " + quoted(tableIdentifier) + " has no rows");
    return true;
}

bool HeadlessOperator::editTableCell(
    Window& window, std::string_view tableIdentifier, size_t row, std::string_view column, TableCell cell)
{
    TableView* table = useTableRow(window, tableIdentifier, row);
    if (!table)
        return false;
    const auto& columns = table->columns();
    const auto found = std::find_if(columns.begin(), columns.end(), [column](const TableColumn& c) { return c.identifier == column; });
    if (found == columns.end())
        return refuse("the table " + quoted(tableIdentifier) + " has no column " + quoted(column));
    if (!table->userEditCell(row, static_cast<size_t>(found - columns.begin()), std::move(cell)))
        return refuse("the cell " + quoted(column) + " of row " + std::to_string(row) + " of the table "
            + quoted(tableIdentifier) + " takes no such edit");
    return true;
}

bool HeadlessOperator::choose(Window& window, std::string_view popUpIdentifier, int index)
{
    auto* popUp = reachAs<PopUpButton>(window, popUpIdentifier, "pop-up button");
    if (!popUp)
        return false;
    if (!popUp->isEnabled())
        return refuse("the pop-up button " + quoted(popUpIdentifier) + " is disabled");
    bringFront(window);
    if (!(popUp = dynamic_cast<PopUpButton*>(focusLeavesFields(window, popUpIdentifier))))
        return false;
    if (!popUp->performChoice(index))
        return refuse("the pop-up button " + quoted(popUpIdentifier) + " has no item " + std::to_string(index) + " to choose");
    return true;
}

bool HeadlessOperator::mouseEvent(
    Window& window, std::string_view identifier, MouseEvent event, BringsFront bringsFront)
{
    View* view = reach(window, identifier);
    if (!view)
        return false;
    if (!view->mouseHandlers())
        return refuse("the view " + quoted(identifier) + " does not handle the mouse itself");
    if (bringsFront == BringsFront::Yes)
        bringFront(window);
    if (std::function<void()> handler = view->mouseHandlers()->*event)
        handler();
    return true;
}

bool HeadlessOperator::pressMouse(Window& window, std::string_view identifier)
{
    return mouseEvent(window, identifier, &MouseHandlers::down, BringsFront::Yes);
}

bool HeadlessOperator::releaseMouse(Window& window, std::string_view identifier)
{
    return mouseEvent(window, identifier, &MouseHandlers::up, BringsFront::No);
}

bool HeadlessOperator::pressRightMouse(Window& window, std::string_view identifier)
{
    return mouseEvent(window, identifier, &MouseHandlers::rightDown, BringsFront::Yes);
}

bool HeadlessOperator::releaseRightMouse(Window& window, std::string_view identifier)
{
    return mouseEvent(window, identifier, &MouseHandlers::rightUp, BringsFront::No);
}

bool HeadlessOperator::movePointer(Window& window, std::string_view identifier, PointerMove move)
{
    View* view = identifier.empty() ? &window.contentView() : window.contentView().findView(identifier);
    if (!view || !window.isVisible() || view->isHiddenOrHasHiddenAncestor())
        return refuse("the view " + quoted(identifier) + " is not on the screen");
    const Rect onScreen = window.convertToScreen(view->convertToWindow(view->bounds()));
    const bool into = move == PointerMove::Into;
    input_.movePointer(
        into ? Point { onScreen.midX(), onScreen.midY() } : Point { onScreen.maxX() + 1, onScreen.maxY() + 1 });
    if (const MouseHandlers* handlers = view->mouseHandlers()) {
        if (std::function<void()> handler = into ? handlers->entered : handlers->exited)
            handler();
    }
    return true;
}

bool HeadlessOperator::movePointerInto(Window& window, std::string_view identifier)
{
    return movePointer(window, identifier, PointerMove::Into);
}

bool HeadlessOperator::movePointerOutOf(Window& window, std::string_view identifier)
{
    return movePointer(window, identifier, PointerMove::OutOf);
}

HeadlessInput::Delivery HeadlessOperator::pressKey(uint16_t keyCode, ModifierFlags modifiers)
{
    const ModifierFlags before = input_.modifierFlags();
    input_.holdModifiers(modifiers);
    const HeadlessInput::Delivery delivery = input_.press(keyCode);
    input_.holdModifiers(before);
    return delivery;
}

std::vector<Window*> HeadlessOperator::windows() const { return windowSystem_.orderedWindows(); }

std::vector<Window*> HeadlessOperator::windowsOfKind(std::string_view kind) const
{
    std::vector<Window*> found;
    for (Window* window : windowSystem_.orderedWindows()) {
        if (window->kind() == kind)
            found.push_back(window);
    }
    return found;
}

std::string HeadlessOperator::describe(const Window& window)
{
    std::string text = "Window " + quoted(window.kind());
    if (!window.title().empty())
        text += " titled " + quoted(window.title());
    text += " at level " + std::to_string(window.level()) + (window.isVisible() ? "" : " (not on screen)") + "\n";
    describeView(window.contentView(), 1, text);
    return text;
}

void HeadlessOperator::fail(const std::string& problem) { failureHandler_(problem); }

void HeadlessOperator::checkTextsShowWhole(const View& view)
{
    if (const auto* label = dynamic_cast<const Label*>(&view); label && !label->isHiddenOrHasHiddenAncestor()) {
        const Rect frame = label->frame();
        const Size text = windowSystem_.textSize(label->attributedStringValue(), frame.size.width);
        if (text.height > frame.size.height + 0.5)
            fail("the text \"" + label->stringValue() + "\" is cut: it needs " + std::to_string(text.height)
                + " points, its label is " + std::to_string(frame.size.height) + " high");
    }
    for (const auto& subview : view.subviews())
        checkTextsShowWhole(*subview);
}

HeadlessOperator::ShownDialog& HeadlessOperator::record(Window& window, ShownDialog::Kind kind)
{
    checkTextsShowWhole(window.contentView());
    for (ShownDialog& dialog : dialogsShown_) {
        if (dialog.window == window.handle()) {
            dialog.kind = kind;
            return dialog;
        }
    }
    ShownDialog dialog;
    dialog.kind = kind;
    dialog.window = window.handle();
    if (std::optional<Window*> parent = windowSystem_.sheetParent(window); parent && *parent)
        dialog.parent = (*parent)->handle();
    dialog.windowTitle = window.title();
    if (window.kind() == Dialogs::kPasswordDialogWindowKind) {
        dialog.messageText = labelText(window, Dialogs::kPasswordMessage);
    } else {
        dialog.messageText = labelText(window, Dialogs::kAlertMessageText);
        dialog.informativeText = labelText(window, Dialogs::kAlertInformativeText);
        for (size_t i = 0;; ++i) {
            auto* button
                = window.contentView().find<Button>(std::string(Dialogs::kAlertButtonPrefix) + std::to_string(i));
            if (!button)
                break;
            dialog.buttons.push_back(button->title());
        }
        if (auto* icon = window.contentView().find<ImageView>(Dialogs::kAlertIcon); icon && icon->image()) {
            const std::string& name = icon->image()->name;
            dialog.alertStyle = name == Dialogs::kCriticalIconName ? AlertStyle::Critical
                : name == Dialogs::kInformationalIconName          ? AlertStyle::Informational
                                                                   : AlertStyle::Warning;
        }
    }
    dialogsShown_.push_back(std::move(dialog));
    return dialogsShown_.back();
}

void HeadlessOperator::sheetBegan(Window& sheet, Window*)
{
    if (sheet.kind() == Dialogs::kAlertWindowKind)
        (void)record(sheet, ShownDialog::Kind::Sheet);
}

void HeadlessOperator::modalRunBegan(Window& window)
{
    if (window.kind() == Dialogs::kAlertWindowKind)
        (void)record(window, ShownDialog::Kind::ModalAlert);
    else if (window.kind() == Dialogs::kPasswordDialogWindowKind)
        (void)record(window, ShownDialog::Kind::PasswordDialog);
    if (script_.empty()) {
        fail("no scripted answer for the " + describeRun(window));
        windowSystem_.stopModal(kModalResponseAbort);
        return;
    }
    Answer next = std::move(script_.front());
    script_.pop_front();
    answer(window, std::move(next));
}

void HeadlessOperator::answer(Window& window, Answer answer)
{
    auto giveUp = [this](const std::string& problem) {
        fail(problem);
        windowSystem_.stopModal(kModalResponseAbort);
    };
    if (answer.kind == Answer::Kind::Action) {
        if (answer.delay <= Duration::zero()) {
            answer.action(window);
            return;
        }
        runtime_.mainQueue().asyncAfter(
            answer.delay, [this, alive = alive_, handle = window.handle(), action = std::move(answer.action)] {
                if (!*alive)
                    return;
                if (Window* target = windowSystem_.window(handle))
                    action(*target);
            });
        return;
    }
    const bool isAlert = window.kind() == Dialogs::kAlertWindowKind;
    const bool wantsAlert = answer.kind == Answer::Kind::Alert;
    if (isAlert != wantsAlert || (!isAlert && window.kind() != Dialogs::kPasswordDialogWindowKind)) {
        giveUp(std::string("the script answers a ") + (wantsAlert ? "modal alert" : "password dialog") + ", but a "
            + describeRun(window) + " was shown");
        return;
    }
    const std::string message = labelText(window, isAlert ? Dialogs::kAlertMessageText : Dialogs::kPasswordMessage);
    if (answer.expectedMessage && *answer.expectedMessage != message) {
        giveUp(std::string("the script answers the ") + (isAlert ? "modal alert " : "password dialog ")
            + quoted(*answer.expectedMessage) + ", but " + quoted(message) + " was shown");
        return;
    }
    bool done = true;
    switch (answer.kind) {
    case Answer::Kind::Alert: {
        const std::string button
            = std::string(Dialogs::kAlertButtonPrefix) + std::to_string(answer.response - kAlertFirstButtonReturn);
        if (answer.response >= kAlertFirstButtonReturn && window.contentView().findView(button))
            done = click(window, button);
        else
            windowSystem_.stopModal(answer.response);
        break;
    }
    case Answer::Kind::Password:
        done = type(window, Dialogs::kPasswordField, answer.password) && click(window, Dialogs::kPasswordOKButton);
        break;
    case Answer::Kind::CancelPassword:
        done = click(window, Dialogs::kPasswordCancelButton);
        break;
    case Answer::Kind::Action:
        break;
    }
    if (!done)
        giveUp("the scripted answer to the " + describeRun(window) + " could not be given: " + lastRefusal_);
}

void HeadlessOperator::menuBegan(Menu& menu)
{
    ShownMenu shown { menu.title(), {}, {} };
    std::optional<size_t> index;
    for (size_t i = menu.firstShownItem(); i < menu.numberOfItems(); ++i) {
        const Menu::Item& item = menu.items()[i];
        shown.items.push_back(item.separator ? std::string(ShownMenu::kSeparator) : item.title);
        if (item.checked)
            shown.checked.push_back(item.title);
    }
    menusShown_.push_back(std::move(shown));
    if (menuScript_.empty()) {
        fail("no scripted answer for the menu " + quoted(menu.title()));
        windowSystem_.dismissMenu();
        return;
    }
    const MenuAnswer next = std::move(menuScript_.front());
    menuScript_.pop_front();
    if (!next.item) {
        windowSystem_.dismissMenu();
        return;
    }
    for (size_t i = menu.firstShownItem(); i < menu.numberOfItems() && !index; ++i) {
        if (!menu.items()[i].separator && menu.items()[i].title == *next.item)
            index = i;
    }
    if (!index) {
        fail(
            "the script chooses " + quoted(*next.item) + ", which the menu " + quoted(menu.title()) + " does not have");
        windowSystem_.dismissMenu();
        return;
    }
    windowSystem_.chooseMenuItem(*index);
}

}
