#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/ui/WindowSystem.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The window system without a display: windows are records of their
// properties, their stacking and the key window; modal runs, sessions,
// sheets and menus behave as the interface says, with the main loop of the
// given runtime.
//
// Stacking: visible windows by level, within a level the one ordered front
// last in front; a sheet right in front of its parent.
//
// Nobody sits in front of the machine: when a modal run or a menu begins,
// the modal handler or menu handler (the HeadlessOperator) is called to
// answer it. A run it leaves open keeps the main loop running up to
// `modalPatience` (timers may end it); after that the failure handler is
// told and the run ends with kModalResponseAbort (a menu: dismissed), so
// that a test fails instead of hanging.
//
// Text metrics are fixed, so that layouts are the same on every machine:
// a character is 0.5 of its font size wide (bold 0.55), a line 1.25 of the
// font size high plus its line spacing; menus have rows of 22 points (a
// separator 10), 20 points of padding on each side and 4 above and below,
// an item's image 4 points before its title.
//
// The key window changes when the program makes a window key, when a click
// of the operator does, and when the key window goes (the frontmost window
// that can take the keyboard then is key); the window is told on the next
// turn (Window::didBecomeKey, didBecomeMain).
//
// Threads: main thread only (asserted where the runtime tells). Lifetime:
// borrows the runtime and the displays.
class HeadlessWindowSystem final : public WindowSystem {
public:
    using FailureHandler = std::function<void(const std::string& problem)>;
    using ModalHandler = std::function<void(Window& window)>;
    using SheetHandler = std::function<void(Window& sheet, Window* parent)>;
    using MenuHandler = std::function<void(Menu& menu)>;
    // Answers a file dialog when the user does: the paths chosen, or none for
    // Cancel.
    using FileDialogHandler = std::function<FileDialogSelection(const FileDialog& dialog)>;

    static constexpr Duration kDefaultModalPatience = std::chrono::minutes(10);

    HeadlessWindowSystem(Runtime& runtime, Displays& displays);
    ~HeadlessWindowSystem() override;

    // The machine's side ---------------------------------------------------------
    void setFailureHandler(FailureHandler handler);
    void setModalHandler(ModalHandler handler) { modalHandler_ = std::move(handler); }
    void setSheetHandler(SheetHandler handler) { sheetHandler_ = std::move(handler); }
    void setMenuHandler(MenuHandler handler) { menuHandler_ = std::move(handler); }
    void setFileDialogHandler(FileDialogHandler handler) { fileDialogHandler_ = std::move(handler); }
    void setModalPatience(Duration patience) { modalPatience_ = patience; }

    // Whether a click or a key press may reach the window now (see WindowSystem).
    bool acceptsInput(const Window& window) const;
    // Why input may not reach the window now, or nullopt when it may.
    std::optional<std::string> inputRefusal(const Window& window) const;
    // Every window not yet destroyed, visible or not, in creation order.
    std::vector<Window*> allWindows() const;
    // The parent of a sheet (null for a sheet without parent); nullopt when
    // the window is not a sheet now.
    std::optional<Window*> sheetParent(const Window& window) const;
    // The menu being tracked, or null; chooseMenuItem/dismissMenu answer it.
    Menu* trackedMenu() const;
    void chooseMenuItem(size_t index);
    void dismissMenu();
    size_t modalRunDepth() const;
    // Every window made key, in order, since the machine started. On a
    // desktop the keyboard passes through each of them in turn: a window key
    // for a moment gets the keys typed meanwhile.
    const std::vector<WindowHandle>& keyWindowHistory() const { return keyWindowHistory_; }
    // The user moved or resized the window (through the window manager):
    // its frame becomes `frame`; didMove, didResize and didChangeScreen are
    // told on the next turn as they apply.
    void userMovesWindow(Window& window, Rect frame);
    // A drag of the window by its title bar begins: willMove is told on the
    // next turn. (HeadlessOperator drags with the pointer.)
    void userBeginsDrag(Window& window);
    // The user clicked the window's close button (Window::performClose);
    // answers whether the window closed.
    bool userClicksCloseButton(Window& window) { return window.performClose(); }
    // The user or the window manager minimises the window: a window that may
    // be is taken off the screen; one that may not stays, and the refusal is
    // told on the next turn.
    void userMiniaturizes(Window& window);
    // Another program unmaps, lowers or moves the shown window off the
    // screen: while the window is kept (setKeptWindowLevels) it stays and
    // windowTampered() tells it on the next turn; otherwise an unmapped
    // window is no longer visible and a lowered or moved one changes nothing
    // the program looks at.
    void otherProgramTampers(Window& window, WindowTampering::Kind kind);
    // Whether every shown window is kept.
    bool keepsWindowsShown() const { return keptWindowLevels_ == std::numeric_limits<int>::min(); }
    // The lowest level kept, if any.
    std::optional<int> keptWindowLevels() const { return keptWindowLevels_; }
    // The user dropped files on the window (Window::performDrop); answers
    // whether the window took them.
    bool userDropsFiles(Window& window, const std::vector<std::string>& paths) { return window.performDrop(paths); }

    // WindowSystem ----------------------------------------------------------------
    std::vector<Window*> orderedWindows() const override;
    Window* keyWindow() const override { return keyWindow_; }
    ModalResponse runModal(Window& window) override;
    void stopModal(ModalResponse response) override;
    Window* modalWindow() const override;
    [[nodiscard]] ModalSessionId beginModalSession(Window& window) override;
    void endModalSession(ModalSessionId session) override;
    void beginSheet(Window& sheet, Window* parent, SheetCompletion completion) override;
    bool hasSheet(const Window& parent) const override;
    void endSheet(Window& sheet, ModalResponse response) override;
    void popUpMenu(Menu& menu, const View& anchor) override;
    Size menuSize(const Menu& menu) const override;
    Size textSize(const AttributedString& text, double maxWidth) const override;
    // The file dialog handler answers when the dialog begins (a modal run)
    // or on the next turn (beginFileDialog); a dialog whose parent went
    // first is cancelled. An answer the dialog could not give (a relative
    // path, an Open path without an allowed suffix) and a dialog nobody
    // answers go to the failure handler and count as Cancel; a Save answer
    // gets the dialog's suffix (FileDialog::withAllowedSuffix).
    FileDialogResult runFileDialog(const FileDialog& dialog, Window* parent) override;
    void beginFileDialog(const FileDialog& dialog, Window* parent, FileDialogCompletion completion) override;
    void beginOpenFilesDialog(
        const FileDialog& dialog, Window* parent, FileDialogSelectionCompletion completion) override;
    void setKeptWindowLevels(std::optional<int> lowestLevel) override { keptWindowLevels_ = lowestLevel; }
    // Another program's changes are told as they are made (otherProgramTampers).
    void lookAtKeptWindows() override { }

protected:
    void orderWindowFront(Window& window) override;
    void orderWindowOut(Window& window) override;
    void makeWindowKeyAndOrderFront(Window& window) override;
    void closeWindow(Window& window) override;
    void windowWillBeDestroyed(Window& window) override;

private:
    struct WindowState {
        Window* window = nullptr;
        uint64_t orderStamp = 0;
        std::optional<uint64_t> sheetParent; // handle id; set while attached as a sheet on a parent
        std::optional<uint64_t> attachedSheet; // handle id
    };
    struct Modal {
        enum class Kind { Run, Session };
        Kind kind;
        uint64_t id;
        Window* window;
        bool stopped = false;
        ModalResponse response = kModalResponseAbort;
    };
    struct Sheet {
        Window* window;
        Window* parent; // null: a window of its own
        SheetCompletion completion;
    };
    struct TrackedMenu {
        Menu* menu;
        std::optional<size_t> chosen;
        bool done = false;
    };

    WindowState* state(Window& window);
    const WindowState* state(const Window& window) const;
    void assertMainThread() const;
    // Makes the frontmost window that can become key and take input the key
    // window (none when there is none).
    void passKeyStatus();
    // Records the key window; tells it (and that it became main) on the next turn.
    void setKeyWindow(Window* window);
    void attachSheet(Sheet sheet);
    Modal* findModal(uint64_t id);
    FileDialogSelection answerFileDialog(const FileDialog& dialog);

    Runtime& runtime_;
    FailureHandler failureHandler_;
    ModalHandler modalHandler_;
    SheetHandler sheetHandler_;
    MenuHandler menuHandler_;
    FileDialogHandler fileDialogHandler_;
    std::optional<int> keptWindowLevels_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Duration modalPatience_ = kDefaultModalPatience;

    std::map<uint64_t, WindowState> states_; // by handle id
    Window* keyWindow_ = nullptr;
    std::vector<WindowHandle> keyWindowHistory_;
    uint64_t nextOrderStamp_ = 1;
    std::vector<Modal> modals_; // outermost first
    uint64_t nextModalId_ = 1;
    std::map<uint64_t, Sheet> sheets_; // open sheets by sheet handle id
    std::map<uint64_t, std::deque<Sheet>> waitingSheets_; // by parent handle id
    std::vector<TrackedMenu> trackedMenus_; // outermost first
};

}
