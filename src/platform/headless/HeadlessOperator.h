#pragma once

#include "platform/headless/HeadlessInput.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Alert.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowHandle.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class HeadlessApplication;
class HeadlessWindowSystem;
class Menu;
class Window;

// The person in front of the headless machine, as a test scripts them:
// answers to the modal runs and menus to come, clicks, typing, check boxes,
// keys and the mouse on the windows the program shows, and a record of
// every dialog shown. A dialog with a text that does not fit its label (as
// the window system measures it) goes to the failure handler: a person
// would read it cut.
//
// Modal runs take the next scripted answer when they begin. An alert's
// answer is a button's response (the button is clicked) or another code
// (the window system gives up with it); a password dialog's answer types
// the text and clicks OK, or clicks Cancel; answerModalRun() does anything
// else with the window. A run without an answer, or with one for another
// kind of dialog or another message, goes to the failure handler and ends
// with kModalResponseAbort (a menu is dismissed), so that a test fails
// instead of hanging. The default failure handler stops the process; tests
// install one that records a failure.
//
// Acting on a window fails (false, with the reason in lastRefusal()) where a
// user could not act: the view is missing or hidden, the window is not on
// the screen, another window is modal, a sheet covers it, the button is
// disabled. A click brings the window front, makes it key when it can be,
// and activates the program, unless the window's traits say otherwise.
// Nothing of the window is touched after its action ran: the action may
// destroy it.
//
// Threads: main thread only. Lifetime: borrows the window system, the
// input, the application and the runtime; installs itself as the window
// system's modal, sheet and menu handler until destroyed.
class HeadlessOperator {
public:
    using FailureHandler = std::function<void(const std::string& problem)>;
    using ModalAction = std::function<void(Window& window)>;

    // A dialog as it was shown: an alert or the password dialog, read from
    // its window.
    struct ShownDialog {
        enum class Kind { ModalAlert, Sheet, PasswordDialog };
        Kind kind = Kind::ModalAlert;
        WindowHandle window;
        WindowHandle parent; // the window it was a sheet on
        std::string windowTitle;
        std::string messageText;
        std::string informativeText;
        std::vector<std::string> buttons;
        AlertStyle alertStyle = AlertStyle::Warning;
    };
    // A menu as it popped up: the items it showed (a separator as
    // kSeparator) and those with a check mark.
    struct ShownMenu {
        static constexpr std::string_view kSeparator = "-";
        std::string title;
        std::vector<std::string> items;
        std::vector<std::string> checked;
    };

    HeadlessOperator(
        HeadlessWindowSystem& windowSystem, HeadlessInput& input, HeadlessApplication& application, Runtime& runtime);
    ~HeadlessOperator();
    HeadlessOperator(const HeadlessOperator&) = delete;
    HeadlessOperator& operator=(const HeadlessOperator&) = delete;

    void setFailureHandler(FailureHandler handler);

    // Answers to the modal runs to come, in order ------------------------------
    // The next alert is answered with `response`; when `expectedMessage` is
    // given, the alert must show that message.
    void answerAlert(ModalResponse response, std::optional<std::string> expectedMessage = std::nullopt);
    // The next password dialog gets `password` and OK.
    void answerPassword(std::string_view password, std::optional<std::string> expectedMessage = std::nullopt);
    // The next password dialog gets Cancel.
    void cancelPassword(std::optional<std::string> expectedMessage = std::nullopt);
    // Whatever window runs modally next: `action` acts on it, `delay` after
    // the run began (the main loop runs meanwhile).
    void answerModalRun(ModalAction action, Duration delay = Duration::zero());
    size_t unusedAnswers() const { return script_.size(); }
    void clearScript() { script_.clear(); }

    // Answers to the file dialogs to come, in order (their own list): the
    // path chosen, the paths of several files (a dialog that allows several),
    // or Cancel. When `expectedKind` is given, the dialog must be of that
    // kind.
    void answerFileDialog(std::string path, std::optional<FileDialogKind> expectedKind = std::nullopt);
    void answerFileDialogWithFiles(
        std::vector<std::string> paths, std::optional<FileDialogKind> expectedKind = std::nullopt);
    void cancelFileDialog(std::optional<FileDialogKind> expectedKind = std::nullopt);
    size_t unusedFileDialogAnswers() const { return fileDialogScript_.size(); }
    const std::vector<FileDialog>& fileDialogsShown() const { return fileDialogsShown_; }

    // Answers to the menus to come, in order.
    void chooseMenuItem(std::string title);
    void dismissMenu();

    // Dialogs ---------------------------------------------------------------------
    const std::vector<ShownDialog>& dialogsShown() const { return dialogsShown_; }
    const std::vector<ShownMenu>& menusShown() const { return menusShown_; }
    // Empties both records (a long run keeps them small).
    void forgetShownDialogs()
    {
        dialogsShown_.clear();
        menusShown_.clear();
    }
    // The alert sheets still open, oldest first.
    std::vector<ShownDialog> pendingSheets() const;
    // Answers an open sheet: clicks the alert's button of `response`, or ends
    // the sheet with that code.
    [[nodiscard]] bool endSheet(WindowHandle sheet, ModalResponse response);

    // Acting on windows --------------------------------------------------------------
    // The view with the identifier; the empty identifier is the content view.
    // A click on a field makes it the first responder; a click on any other
    // control takes the focus from the fields first, which ends their edits
    // (Window::endEditing), as tick and choose do.
    [[nodiscard]] bool click(Window& window, std::string_view identifier = {});
    // Replaces the text of the field as the user's typing (the window becomes
    // key); the edit goes on until something ends it.
    [[nodiscard]] bool type(Window& window, std::string_view fieldIdentifier, std::string_view text);
    // Return in the field: the edit ends, then its action, else the window's
    // default button.
    [[nodiscard]] bool pressEnter(Window& window, std::string_view fieldIdentifier);
    [[nodiscard]] bool tick(Window& window, std::string_view checkBoxIdentifier, bool ticked);
    // Chooses the item of the pop-up button from its menu.
    [[nodiscard]] bool choose(Window& window, std::string_view popUpIdentifier, int index);
    // Tables (TableView), as a person uses them: a click on a row in view,
    // the wheel over the table (`rows` down, negative up), a key while the
    // table has the keyboard (after a click on it), a cell of a row in view
    // edited (its text typed, its box ticked, its item chosen). Each ends
    // the edits of the window's fields first, as a click elsewhere does.
    [[nodiscard]] bool clickTableRow(Window& window, std::string_view tableIdentifier, size_t row);
    [[nodiscard]] bool scrollTable(Window& window, std::string_view tableIdentifier, long rows);
    [[nodiscard]] bool pressTableKey(Window& window, std::string_view tableIdentifier, TableKey key);
    [[nodiscard]] bool editTableCell(
        Window& window, std::string_view tableIdentifier, size_t row, std::string_view column, TableCell cell);
    // The mouse on views that handle it themselves (View::setMouseHandlers).
    [[nodiscard]] bool pressMouse(Window& window, std::string_view identifier);
    [[nodiscard]] bool releaseMouse(Window& window, std::string_view identifier);
    [[nodiscard]] bool pressRightMouse(Window& window, std::string_view identifier);
    [[nodiscard]] bool releaseRightMouse(Window& window, std::string_view identifier);
    // Moves the pointer onto the view's centre, or off it.
    [[nodiscard]] bool movePointerInto(Window& window, std::string_view identifier);
    [[nodiscard]] bool movePointerOutOf(Window& window, std::string_view identifier);
    // The window's close button (a titled window on the screen that takes input).
    [[nodiscard]] bool clickCloseButton(Window& window);
    // The window's minimise button (a titled window on the screen that takes
    // input); a window that may not be minimised has none, and the window
    // manager's request to minimise it is made instead.
    [[nodiscard]] bool miniaturize(Window& window);
    // Drops files (their paths) on a window on the screen that takes input;
    // false, with the reason, when the window refuses them.
    [[nodiscard]] bool dropFiles(Window& window, const std::vector<std::string>& paths);
    // Drags the window by its title bar: the left button goes down on it
    // (willMove), the pointer travels, and when the button goes up the window
    // lands moved by the pointer's travel (didMove, didChangeScreen). The
    // main loop runs between the steps as the test lets it.
    [[nodiscard]] bool beginDrag(Window& window);
    void dragPointerTo(Point location);
    void endDrag();
    // A key press with these modifiers held.
    HeadlessInput::Delivery pressKey(uint16_t keyCode, ModifierFlags modifiers = {});
    // Why the last action failed.
    const std::string& lastRefusal() const { return lastRefusal_; }

    // Reading -------------------------------------------------------------------------
    // The visible windows, front to back; those of one kind.
    std::vector<Window*> windows() const;
    std::vector<Window*> windowsOfKind(std::string_view kind) const;
    // The window and its views as text, for failure messages.
    static std::string describe(const Window& window);

private:
    struct Answer {
        enum class Kind { Alert, Password, CancelPassword, Action };
        Kind kind;
        ModalResponse response = kModalResponseAbort;
        std::string password;
        std::optional<std::string> expectedMessage;
        ModalAction action;
        Duration delay = Duration::zero();
    };
    struct MenuAnswer {
        std::optional<std::string> item; // nullopt: dismiss
    };
    struct FileDialogAnswer {
        std::vector<std::string> paths; // none: cancel
        std::optional<FileDialogKind> expectedKind;
    };
    struct Drag {
        WindowHandle window;
        Point start;
    };

    void modalRunBegan(Window& window);
    void sheetBegan(Window& sheet, Window* parent);
    void menuBegan(Menu& menu);
    FileDialogSelection fileDialogBegan(const FileDialog& dialog);
    void answer(Window& window, Answer answer);
    void fail(const std::string& problem);
    ShownDialog& record(Window& window, ShownDialog::Kind kind);
    // A dialog's texts show whole: each fits its label (else a failure).
    void checkTextsShowWhole(const View& view);
    // The view when a user could reach it, else null (and lastRefusal_ says why).
    View* reach(Window& window, std::string_view identifier);
    template <class T> T* reachAs(Window& window, std::string_view identifier, const char* what);
    // The enabled table, with the window in front and its fields' edits
    // ended; null (and lastRefusal_ says why) when a user could not use it.
    TableView* useTable(Window& window, std::string_view identifier);
    // The same, for a row of it, which must be in view.
    TableView* useTableRow(Window& window, std::string_view identifier, size_t row);
    bool refuse(std::string reason);
    // The focus leaves the window's fields (their edits end), then the view
    // is reached anew: ending an edit may rebuild the views.
    View* focusLeavesFields(Window& window, std::string_view identifier);
    void bringFront(Window& window);
    using MouseEvent = std::function<void()> MouseHandlers::*;
    enum class BringsFront { No, Yes };
    bool mouseEvent(Window& window, std::string_view identifier, MouseEvent event, BringsFront bringsFront);
    enum class PointerMove { Into, OutOf };
    bool movePointer(Window& window, std::string_view identifier, PointerMove move);

    HeadlessWindowSystem& windowSystem_;
    HeadlessInput& input_;
    HeadlessApplication& application_;
    Runtime& runtime_;
    FailureHandler failureHandler_;
    std::deque<Answer> script_;
    std::deque<MenuAnswer> menuScript_;
    std::deque<FileDialogAnswer> fileDialogScript_;
    std::vector<FileDialog> fileDialogsShown_;
    std::optional<Drag> drag_;
    std::vector<ShownDialog> dialogsShown_;
    std::vector<ShownMenu> menusShown_;
    std::string lastRefusal_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
