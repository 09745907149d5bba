#pragma once

#include "platform/ui/WindowSystem.h"

#include <memory>
#include <optional>

class QWidget;

namespace lorvane {

class DesktopResources;
class Runtime;

// The program's windows as Qt Widgets top-level windows on X11. Each Window
// is one top-level widget whose children mirror its view tree (buttons, check
// boxes, text fields, labels, text views, progress indicators, images); the
// tree is synchronised whenever the program changes it, and what the user
// does there (a click, typing, Return, Escape) goes back to the views on the
// main queue's next turn, never inside Qt's own event handling.
//
// Levels: a window above the normal level stays on top (_NET_WM_STATE_ABOVE);
// among the program's windows the stacking is level, then order. A window shown
// over a full-screen window of a lower level on its screen is transient for it
// (WM_TRANSIENT_FOR), so that the window manager, which lifts a focused
// full-screen window above all others but its transients, never lifts it over
// a window of a higher level. Making a window key asks the window manager to
// activate it as the program's request with no user's time stamp (Qt's own
// request, with the time of its last event, may be refused as stealing). A borderless
// window whose frame is a whole screen is shown full screen on that screen
// (_NET_WM_STATE_FULLSCREEN): the kiosk on the main screen, covering windows on
// the others. Modal runs are nested loops inside the Runtime's modal mode, their
// window ordered front and key; sheets are transient for their parent. Qt's own
// modality is not used: on Qt 6.4 a window once modal kept blocking input to
// the others after its run, so input to other windows is not blocked during a
// run, but keys for a window that takes no input during a run or session
// (the exam's window under the lock screen) go nowhere. Keeping a window out
// of captures is "unsupported" on X11 and logged once.
//
// A titled window's frame is its whole frame: the window manager's title bar
// and borders begin at the frame's top-left corner (_NET_FRAME_EXTENTS, read
// once the window manager framed the window, which is then placed again), and
// the client area below them has the size of the Window's content rectangle.
//
// Moves and resizes by the user or the window manager become the Window's
// frame and are told through its feeds; a drag (the left button held on the
// frame) tells willMove when it begins and the frame when the button goes up.
// Only window managers that move windows live report a drag while it goes
// on; openbox reports the move once the button is up (didMove only).
// The window manager's close button asks the Window (Window::setCloseHandler)
// and is hidden while the Window's close button is disabled.
//
// Threads: main thread only. Lifetime: borrows the Displays and the Runtime,
// which must outlive it; needs the DesktopApplication.
class QtWindowSystem final : public WindowSystem {
public:
    QtWindowSystem(Displays& displays, Runtime& runtime);
    ~QtWindowSystem() override;

    std::vector<Window*> orderedWindows() const override;
    Window* keyWindow() const override;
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
    Size fittingSize(const View& view) const override;
    // Qt's widget file dialogs, transient for the parent.
    FileDialogResult runFileDialog(const FileDialog& dialog, Window* parent) override;
    void beginFileDialog(const FileDialog& dialog, Window* parent, FileDialogCompletion completion) override;
    void beginOpenFilesDialog(
        const FileDialog& dialog, Window* parent, FileDialogSelectionCompletion completion) override;
    // The windows are watched for their own state (their events and those of
    // the window manager's frame around each); see X11WindowKeeper.
    void setKeptWindowLevels(std::optional<int> lowestLevel) override;
    void lookAtKeptWindows() override;

    // The X11 window id of the window's top-level widget (0 while it was never
    // shown): for tests that look at the desktop from outside, and for grabs.
    uint64_t nativeWindowId(const Window& window) const;
    // What the widget showing a table (a TableView of the window) shows now,
    // read from the widget itself: the rows wholly in view (none: `last` <
    // `first`) and whether its scroll bar is on the screen. Nullopt when
    // the view has no table widget (yet). For tests that check the widget
    // and the view agree.
    struct TableWidgetState {
        int first = 0;
        int last = -1;
        int selected = -1;
        bool scrollBarShown = false;
    };
    std::optional<TableWidgetState> tableWidgetStateForTesting(const Window& window, const View& table) const;
    // The widget of the window's content view, where the browser engines put
    // their views (a DesktopHostResolver); made when the window was never
    // shown. Null when the handle names no window of this system.
    QWidget* contentWidget(WindowHandle handle);
    // Where image views and buttons find their images by name (the
    // resources' PNG files); without resources, or for a name they lack, the
    // style's standard icon. Borrowed: must outlive the window system or be
    // replaced by null first.
    void setResources(const DesktopResources* resources);

    class Impl;

protected:
    void orderWindowFront(Window& window) override;
    void orderWindowOut(Window& window) override;
    void makeWindowKeyAndOrderFront(Window& window) override;
    void closeWindow(Window& window) override;
    void windowWillBeDestroyed(Window& window) override;
    void windowDidChange(Window& window) override;
    void viewDidChange(Window& window, View& view) override;

private:
    friend class Impl;
    std::unique_ptr<Impl> impl_;
};

}
