#pragma once

#include "platform/ui/Displays.h"
#include "platform/ui/Feed.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ModalResponse.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHandle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class AttributedString;
class Menu;
class View;

// What another program did to one of the program's shown windows while the
// window system kept them on the screen (WindowSystem::setKeepsWindowsShown).
// The window is shown again already when this is told.
struct WindowTampering {
    enum class Kind {
        Unmapped, // taken off the screen: unmapped, withdrawn, or its frame unmapped
        Lowered, // put below a window of another program
        MovedOffScreen, // moved where no screen shows it
    };
    Kind kind = Kind::Unmapped;
    WindowHandle window;
    // The window's kind (Window::kind()), for the log.
    std::string windowKind;
};

// The program's windows: making them, their stacking by level, the key
// window, modality and sheets, menus and popovers.
//
// Modality. While a modal run or a modal session is in force, input (clicks,
// typing, becoming key) reaches only the innermost modal window, the sheets
// on it, and windows whose traits say they work when modal. A window with a
// sheet on it takes no input but through the sheet.
// - runModal() runs a nested main loop (the Runtime's modal mode: main-queue
//   tasks and Common timers keep running, Default timers wait) until
//   stopModal() ends the innermost run; runs nest.
// - beginModalSession() only routes input (the lock screen): the main loop
//   goes on as before until endModalSession().
// - Sheets attach a window to a parent window; a second sheet on the same
//   parent waits until the first has ended. Without a parent a sheet is a
//   window of its own (not modal). endSheet() orders the sheet out and then
//   calls its completion once; the completion may destroy the sheet.
//
// Threads: main thread only. Lifetime: borrows the Displays, which must
// outlive it; every Window it made must be destroyed before it.
class WindowSystem {
public:
    using LevelMapper = std::function<int(int requestedLevel)>;
    using SheetCompletion = std::function<void(ModalResponse)>;
    using ModalSessionId = uint64_t;

    explicit WindowSystem(Displays& displays);
    virtual ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    Displays& displays() const { return displays_; }

    [[nodiscard]] std::unique_ptr<Window> createWindow(WindowSpec spec);
    // The window of the handle while it exists, else null.
    Window* window(WindowHandle handle) const;

    // Decides the level Window::setLevel() applies for a requested level (the
    // program raises the standard levels during an exam); null: unchanged.
    // Window::setLevelExact() bypasses it.
    void setLevelMapper(LevelMapper mapper) { levelMapper_ = std::move(mapper); }
    int mappedLevel(int requestedLevel) const;

    // The visible windows, front to back.
    virtual std::vector<Window*> orderedWindows() const = 0;
    virtual Window* keyWindow() const = 0;
    // The last key window that could become main, while it is open; null
    // before the first and after it closed.
    Window* mainWindow() const;

    // Runs `window` modally (ordered front and key) until stopModal();
    // returns the code given there.
    virtual ModalResponse runModal(Window& window) = 0;
    // Ends the innermost modal run.
    virtual void stopModal(ModalResponse response) = 0;
    // The window of the innermost modal run or session, or null.
    virtual Window* modalWindow() const = 0;
    [[nodiscard]] virtual ModalSessionId beginModalSession(Window& window) = 0;
    virtual void endModalSession(ModalSessionId session) = 0;

    virtual void beginSheet(Window& sheet, Window* parent, SheetCompletion completion) = 0;
    virtual void endSheet(Window& sheet, ModalResponse response) = 0;
    // Whether a sheet is attached to the window now (a sheet begun on it
    // waits until that one ended).
    virtual bool hasSheet(const Window& parent) const = 0;

    // Shows the menu below `anchor` (a view in a visible window) and tracks
    // it until the user chooses an item or dismisses it; then runs the
    // menu's didClose and the chosen item's action. Returns after that.
    virtual void popUpMenu(Menu& menu, const View& anchor) = 0;
    // The size the menu takes on the screen.
    virtual Size menuSize(const Menu& menu) const = 0;
    // Places `popover` centred above the top edge of `anchor` (a view in a
    // visible window), moved sideways as far as it takes to stay on the
    // anchor window's screen, raises it to the anchor window's level when it stands
    // lower, and orders it front without making it key.
    void showPopover(Window& popover, const View& anchor);

    // The size the text takes when drawn, wrapped at `maxWidth` (0: one
    // line per paragraph).
    virtual Size textSize(const AttributedString& text, double maxWidth) const = 0;
    // The smallest size that shows a control whole: a button's, check box's
    // or pop-up's title (every item of a pop-up) and image, a label's text on
    // one line per paragraph. Other views: their frame's size. The program
    // sizes its controls with it; a frame narrower than it cuts the title.
    virtual Size fittingSize(const View& view) const;

    // File dialogs (see FileDialog), as a sheet on `parent` when given.
    // runFileDialog runs a nested main loop (the Runtime's modal mode) until
    // the user answered; beginFileDialog returns at once and calls the
    // completion on a later turn of the main loop, exactly once.
    virtual FileDialogResult runFileDialog(const FileDialog& dialog, Window* parent) = 0;
    virtual void beginFileDialog(const FileDialog& dialog, Window* parent, FileDialogCompletion completion) = 0;
    // An Open dialog (`dialog.kind` Open) that answers every file chosen:
    // several while `dialog.allowsMultipleSelection`, else at most one. As
    // beginFileDialog, it returns at once and calls the completion later,
    // exactly once.
    virtual void beginOpenFilesDialog(
        const FileDialog& dialog, Window* parent, FileDialogSelectionCompletion completion)
        = 0;

    // Keeps the program's shown windows on the screen against every other
    // program (an exam runs): a window that anyone but the program unmaps,
    // withdraws or lowers below another program's window, and a window
    // without a title bar that anyone but the program moves off the screens,
    // is shown again at once, in the same turn of the event loop that heard
    // of it, and windowTampered() tells it on a later turn. A window the
    // window manager minimised is shown again as before (told through
    // Window::miniaturizeRefused) unless it may be minimised. What
    // the program does to its own windows (ordering out, closing, levels) is
    // never taken for tampering. Off (the default): windows are left as
    // others put them.
    virtual void setKeepsWindowsShown(bool keep) = 0;
    Feed<WindowTampering>& windowTampered() { return windowTampered_; }

protected:
    friend class Window;

    // What a Window asks of the window system's implementation.
    virtual void orderWindowFront(Window& window) = 0;
    virtual void orderWindowOut(Window& window) = 0;
    virtual void makeWindowKeyAndOrderFront(Window& window) = 0;
    virtual void closeWindow(Window& window) = 0;
    virtual void windowWillBeDestroyed(Window& window) = 0;
    // A property of the window or of one of its views changed: a desktop
    // shows the change. Nothing to do by default.
    virtual void windowDidChange(Window&) { }
    virtual void viewDidChange(Window&, View&) { }

    // For implementations: every window not yet destroyed, in creation order.
    std::vector<Window*> windows() const;
    // For implementations: the window's visibility and closed state.
    static void setVisible(Window& window, bool visible);
    static void setClosed(Window& window);
    // For implementations: the user or the window manager moved or resized
    // the window (not the program). A new size goes through the window's
    // resize handler first. Records the frame without telling
    // windowDidChange and answers what changed; the implementation then
    // tells the window's feeds (tellFrameChange) on a later turn, and shows
    // the frame when the handler answered another size than the user's.
    struct FrameChange {
        bool moved = false;
        bool resized = false;
        bool screenChanged = false;
    };
    static FrameChange setFrameByUser(Window& window, Rect frame);
    static void tellFrameChange(Window& window, FrameChange change);
    // For implementations: a drag of the window by the user begins.
    static void tellWillMove(Window& window);
    // For implementations: the window that may not be minimised stayed on
    // the screen against an attempt to minimise it.
    static void tellMiniaturizeRefused(Window& window);
    // For implementations: the key window is now `window` (null: none), made
    // so by the program, the user or the window manager. Records the main
    // window and answers what changed for `window`; the implementation then
    // tells the window's feeds (tellKeyChange) on a later turn.
    struct KeyChange {
        bool becameKey = false;
        bool becameMain = false;
    };
    KeyChange keyWindowChanged(Window* window);
    // Tells didBecomeKey (didBecomeMain) while the window still is key (main).
    static void tellKeyChange(Window& window, KeyChange change);
    // For implementations, on a later turn than the change: another program
    // changed one of the kept windows (see setKeepsWindowsShown).
    void tellWindowTampered(const WindowTampering& tampering) { windowTampered_.notify(tampering); }

private:
    void forget(Window& window);

    Displays& displays_;
    LevelMapper levelMapper_;
    std::map<uint64_t, Window*> windows_;
    Feed<WindowTampering> windowTampered_;
    WindowHandle mainWindow_;
    uint64_t nextHandle_ = 1;
};

}
