#pragma once

// Internal to platform/desktop: holds the program's own top-level windows as
// the program wants them, against every other client (QtWindowSystem). This
// header includes Qt.

#include "platform/desktop/X11WindowHolder.h"

#include <QAbstractNativeEventFilter>
#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace lorvane {

class Runtime;

// While keeping is on, holds each kept window of the program (see Kept) and
// the window manager's frame around it as the program wants them, and
// undoes any difference at once:
// - that it exists, is mapped and viewable (a window that may be minimised
//   may stay so), is whole (no shape) and as opaque as the program made it
//   are held by an X11WindowHolder on a thread of its own, whatever the main
//   thread is busy with; a window destroyed (with its frame) is made anew by
//   the window system (`makeAnew`);
// - its place in the stack: a window of another client (not a tooltip, menu
//   or dialog of this program's own) that stood below it and stands above it
//   (the window restacked, or the others around it), shown over part of it,
//   is undone by raising it again, with the program's windows of its level
//   and above in their order (a few times in a row at most: a window manager
//   that insists is not fought over); one that stands above it showing over
//   none of it (unmapped, or elsewhere) still counts as below until it shows
//   over it;
// - a window without a title bar (which the user cannot move) stays on the
//   screens: moved off them, any part of it, it is moved back to where it
//   last stood.
// Both are looked at on every event of the windows and frames and at each
// look (`look`, each look of the window watcher). Every difference is then
// told (`told`, on the main thread), the window held again already. Nothing
// of this is judged from what another client can write (WM_STATE, names,
// process ids), only from the X server's own state.
//
// What the program does itself is not undone: while it changes its windows
// (asOwnChange: ordering out, closing, making a window anew) the holder
// judges nothing, and is given the windows the program wants once the change
// is made. A window is held once it was seen shown since the program showed it
// (the window manager maps it in its own time).
//
// Threads: main thread only; the X events arrive through Qt's event loop.
// Lifetime: needs the QApplication; borrows the runtime, which must outlive
// it; the functions it is given must stay callable while it lives.
class X11WindowKeeper final : public QAbstractNativeEventFilter {
public:
    // One shown top-level window of the program, as the program wants it.
    struct Kept {
        xcb_window_t window = 0;
        int level = 0;
        uint64_t order = 0; // ordered front later: higher
        bool fullScreen = false;
        // Whether it may be minimised (a titled window with its minimise button).
        bool miniaturizable = false;
        // The user may move it (by its title bar): where it stands is theirs.
        bool titled = false;
        // The opacity the program gave it (1: opaque).
        double opacity = 1;
        // Its background colour (0xRRGGBB); none for a translucent one.
        std::optional<uint32_t> background;
    };
    enum class Change { Unmapped, Lowered, MovedOffScreen, Destroyed, Reshaped, MadeTransparent };
    using ListKept = std::function<std::vector<Kept>()>;
    // Called on the main thread, the window held again already (a destroyed
    // one is made anew on a later turn).
    using Told = std::function<void(xcb_window_t window, Change change)>;
    // The window is gone: the window system makes it anew (on a later turn,
    // through asOwnChange).
    using MakeAnew = std::function<void(xcb_window_t window)>;

    X11WindowKeeper(Runtime& runtime, ListKept listKept, Told told, MakeAnew makeAnew);
    ~X11WindowKeeper() override;
    X11WindowKeeper(const X11WindowKeeper&) = delete;
    X11WindowKeeper& operator=(const X11WindowKeeper&) = delete;

    void setKeeping(bool keeping);
    bool keeping() const { return keeping_; }
    // Runs `change`, in which the program changes its own windows (orders one
    // out, closes it, makes its X11 window anew): what its requests do to
    // them is the program's own.
    void asOwnChange(const std::function<void()>& change);
    // The program changed what it wants of its windows (made one
    // translucent, retitled one): the holder learns it on the next turn.
    void windowsChanged();
    // The program showed a window: the holder learns it at once (on the
    // next turn within an own change), so that the window is held from the
    // moment it shows, however busy the main thread is after.
    void windowShown();
    // The window system made `made` anew for `gone` (0: it made none, the
    // window is no longer shown).
    void madeAnew(xcb_window_t gone, xcb_window_t made);
    // Compares every kept window and its frame with what the program wants,
    // from the X server's state now, and undoes any difference.
    void look();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::optional<Kept> kept(xcb_window_t window) const;
    // The kept window inside `frame` (the parent it was reparented into).
    std::optional<Kept> keptInFrame(xcb_window_t frame) const;
    // The kept window that is `window` or stands in it as in its frame.
    std::optional<Kept> keptAt(xcb_window_t window) const;
    // Gives the holder the kept windows seen shown, now or on the next turn.
    void publish();
    void publishSoon();
    void heldAgain(xcb_window_t window, X11WindowHolder::Change change);
    void reparented(xcb_window_t window, xcb_window_t parent);
    void configured(xcb_window_t window, bool sentByClient);
    void mapped(xcb_window_t window);
    void otherTopLevelChanged(xcb_window_t topLevel);
    void raiseAgain(const Kept& lowered);
    // Raises it again unless it was raised again a few times in a row,
    // lowered again each time; whether it raised it.
    bool raiseAgainOnce(const Kept& lowered);
    // The window that stands among the root window's children for `kept`:
    // its frame, or itself.
    xcb_window_t topLevelOf(const Kept& kept) const;
    // Whether another client's window that stood below `kept` at the last
    // look stands above it now and shows over part of it (remembered for the
    // next look; one above it that shows over none of it still counts as
    // below).
    bool loweredBelowAnother(const Kept& kept);
    // Whether a top-level window is shown (viewable, drawn) over part of
    // `area` (root coordinates).
    bool coversPartOf(xcb_window_t window, const QRect& area) const;
    bool movedOffScreen(const Kept& kept);
    // Whether a top-level window is this program's, or a frame around one of
    // its windows (its tooltips, menus and dialogs, kept or not).
    bool ofThisProgram(xcb_window_t topLevel) const;
    uint8_t mapState(xcb_window_t window) const;
    void watchParent(xcb_window_t window, xcb_window_t parent);

    Runtime& runtime_;
    ListKept listKept_;
    Told told_;
    MakeAnew makeAnew_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    bool keeping_ = false;
    bool publishPending_ = false;
    // Own changes under way (one may run inside another).
    int ownChanges_ = 0;
    // The frame (parent other than the root window) of each kept window.
    std::map<xcb_window_t, xcb_window_t> parents_;
    // The kept windows seen shown since the program showed them: only they
    // are held (the window manager shows a window in its own time).
    std::set<xcb_window_t> seenShown_;
    // The windows gone, with the window made anew for each (0 until it is).
    std::map<xcb_window_t, xcb_window_t> madeAnew_;
    // The windows gone whose stand-ins the holder takes away at the next
    // publishing: made anew and shown, or given up.
    std::set<xcb_window_t> released_;
    // Per top-level: the windows below it at the last look.
    std::map<xcb_window_t, std::set<xcb_window_t>> below_;
    // Per top-level: how often it was raised again without standing above since.
    std::map<xcb_window_t, int> raisesInARow_;
    // Per kept window: the root position of its top-left corner when it last stood on a screen.
    std::map<xcb_window_t, QPoint> lastOnScreen_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last: its thread ends before the rest goes.
    X11WindowHolder holder_;
};

}
