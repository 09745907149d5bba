#pragma once

// Internal to platform/desktop: the state of QtWindowSystem, shared by the
// files that implement it by concern:
// - QtWindowSystem.cpp: the toolkit's windows (one top-level widget each),
//   their place, full screen, levels and the key window;
// - QtWindowSystemX11.cpp: the program's windows as the X server sees them
//   (the window manager's frames, the input focus, the stacking kept by
//   level, transient links, the windows kept on the screen);
// - QtWindowSystemModal.cpp: modal runs and sessions, sheets, pop-up menus
//   and file dialogs;
// - QtViewWidgets.cpp: the widgets mirroring the windows' view trees.
// This header includes Qt.

#include "platform/desktop/QtViewWidgets.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/desktop/QtWindowWidget.h"
#include "platform/desktop/X11StackingKeeper.h"
#include "platform/desktop/X11WindowEvents.h"
#include "platform/desktop/X11WindowKeeper.h"

#include <QDialog>
#include <QMargins>
#include <QPointer>

#include <xcb/xcb.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QScreen;

namespace lorvane {

class QtWindowSystem::Impl {
public:
    struct Entry {
        std::unique_ptr<WindowWidget> widget;
        QtViewWidgets::Mirrors views;
        uint64_t orderStamp = 0;
        std::optional<uint64_t> sheetParent;
        std::optional<uint64_t> attachedSheet;
        Qt::WindowFlags flags;
        bool fullScreen = false;
        // The window WM_TRANSIENT_FOR names as written here (0: none);
        // unknown once Qt mapped the widget again, which deletes the property.
        std::optional<uint32_t> transientFor;
        // The window manager's frame around the widget (its title bar and
        // borders) as the widget was placed with.
        QMargins extents;
        // A drag by the user in progress: the frame is taken when the button goes up.
        bool dragging = false;
        // The X11 window last labelled with the window's role.
        xcb_window_t labelled = 0;
        // Another client changed the window: what moves it until it stands
        // where the program put it is no move of the user's.
        bool placeAgain = false;
    };

    struct OpenFileDialog {
        uint64_t parent; // handle id; 0: none
        QPointer<QDialog> dialog;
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
        Window* parent;
        SheetCompletion completion;
        // The order the sheets began in.
        uint64_t begun = 0;
    };

    Impl(QtWindowSystem& owner, Runtime& runtime);
    ~Impl();

    // The toolkit's windows (QtWindowSystem.cpp).
    Entry& entry(Window& window);
    void makeWidget(Window& window, Entry& entry);
    // Runs `action` on the window on the main queue's next turn, when the window still exists.
    void later(WindowHandle handle, std::function<void(Window&)> action);
    void setKeyWindow(Window* window);
    // The key window went off the screen: a window manager gives the focus
    // to another window; without one, the frontmost shown window that may
    // take it becomes key.
    void keyWindowGone();
    void show(Window& window);
    void syncWindow(Window& window);
    void syncTree(Window& window);
    void placeWindow(Window& window, Entry& entry);
    static void showFullScreen(QWidget& widget, bool activate);
    QScreen* fullScreenTarget(const Window& window) const;
    static Rect frameOfWidget(const Window& window, const Entry& entry);
    void geometryChangedOutside(Window& window);
    void takeFrameFromWidget(Window& window);
    void windowMinimized(Window& window);

    // The windows as the X server sees them (QtWindowSystemX11.cpp).
    QMargins extentsFor(const Window& window, Entry& entry);
    void frameExtentsChanged(xcb_window_t id);
    void focusArrived(xcb_window_t id);
    std::vector<X11StackingKeeper::Shown> shownWindows();
    void activatedByWindowManager(uint32_t id);
    void updateTransients();
    void linkTransientsAnew();
    std::vector<X11WindowKeeper::Kept> keptWindows();
    // Another client changed a kept window, held again already.
    void tampered(xcb_window_t id, X11WindowKeeper::Change change);
    // Another client destroyed a kept window: it gets a new X11 window.
    void makeAnew(xcb_window_t id);
    // The window that takes the keys typed at a window of the program: the
    // sheet on it (the sheet's own sheet...), the modal window or the sheet
    // on no window (or its sheet) it is behind; null when they go nowhere (a
    // modal run with no window shown).
    Window* takesKeysOf(Window& window);
    // The same by X11 window; another client's window is its own taker.
    xcb_window_t keysGoTo(xcb_window_t id);
    // The window of the program whose top-level widget has the X11 window now.
    Window* windowOf(xcb_window_t id);

    // Modal runs, sessions and sheets (QtWindowSystemModal.cpp).
    bool acceptsInput(const Window& window) const;
    Modal* findModal(uint64_t id);
    void attachSheet(Sheet sheetEntry);

    QtWindowSystem& owner;
    Runtime& runtime;
    X11StackingKeeper stackingKeeper;
    std::optional<QMargins> lastTitledExtents;
    std::map<uint64_t, Entry> entries;
    std::vector<Modal> modals;
    std::map<uint64_t, Sheet> sheets;
    std::map<uint64_t, std::deque<Sheet>> waitingSheets;
    std::vector<OpenFileDialog> fileDialogs;
    Window* keyWindow = nullptr;
    uint64_t nextOrderStamp = 1;
    uint64_t nextModalId = 1;
    // Tasks posted by this window system skip their work once it is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Goes before the windows' widgets: what a widget still waiting for its
    // deferred deletion does is told nowhere.
    QtViewWidgets views;
    // Heard from construction on; no longer before anything else goes.
    X11WindowEvents windowEvents;
    // The lowest level of the windows kept; none while none is.
    std::optional<int> keptLevels;
    X11WindowKeeper windowKeeper;
};

}
