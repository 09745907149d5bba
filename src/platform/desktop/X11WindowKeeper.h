#pragma once

// Internal to platform/desktop: keeps the program's own top-level windows on
// the screen against other clients (QtWindowSystem). This header includes Qt.

#include <QAbstractNativeEventFilter>
#include <QPoint>

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace lorvane {

// While keeping is on, watches each shown top-level window of the program and
// the window manager's frame around it (StructureNotify on both, and the
// root window's SubstructureNotify for the stacking around them) and undoes
// at once, inside the event handling that heard of it, what another client
// did to it:
// - unmapped (withdrawn): mapped again, its full screen and its state above
//   the others asked for again (a window manager forgets them when it lets
//   go of a window); a window the window manager minimised (its WM_STATE
//   written before the unmap, in the order of the events) is left to the
//   window system, which shows one that may not be minimised again and
//   tells the refused minimise;
// - put into a window that is not shown (its frame unmapped, or reparented
//   into another client's hidden window): taken out to the root window,
//   where the window manager frames it anew;
// - lowered: a window of another client (not a tooltip, menu or dialog of
//   this program's own) that stood below it stands above it
//   (the window restacked, or the others around it): raised again, with the
//   program's windows of its level and above in their order (a few times in
//   a row at most: a window manager that insists is not fought over);
// - a window without a title bar (which the user cannot move) moved off the
//   screens, any part of it: moved back to where it last stood.
// Every change is then told (`told`), the window already shown again.
//
// What the program does itself is not undone: the requests made inside
// asOwnChange() (ordering out, closing, re-creating a window) are known by
// their sequence numbers, and the events they cause are passed over. Events
// another client sent (synthetic ones) only make the keeper look at the
// server's real state.
//
// Threads: main thread only; the X events arrive through Qt's event loop.
// Lifetime: needs the QApplication; the functions it is given must stay
// callable while it lives.
class X11WindowKeeper final : public QAbstractNativeEventFilter {
public:
    // One shown top-level window of the program, as the program wants it.
    struct Kept {
        xcb_window_t window = 0;
        int level = 0;
        uint64_t order = 0; // ordered front later: higher
        bool fullScreen = false;
        bool miniaturizable = false;
        // The user may move it (by its title bar): where it stands is theirs.
        bool titled = false;
    };
    enum class Change { Unmapped, Lowered, MovedOffScreen };
    using ListKept = std::function<std::vector<Kept>()>;
    // Called inside Qt's event handling, the window shown again already.
    using Told = std::function<void(xcb_window_t window, Change change)>;

    X11WindowKeeper(ListKept listKept, Told told);
    ~X11WindowKeeper() override;
    X11WindowKeeper(const X11WindowKeeper&) = delete;
    X11WindowKeeper& operator=(const X11WindowKeeper&) = delete;

    void setKeeping(bool keeping);
    bool keeping() const { return keeping_; }
    // Runs `change`, in which the program changes its own windows (orders one
    // out, closes it, makes its X11 window anew): what its requests do to
    // them is the program's own.
    void asOwnChange(const std::function<void()>& change);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::optional<Kept> kept(xcb_window_t window) const;
    // The kept window inside `frame` (the parent it was reparented into).
    std::optional<Kept> keptInFrame(xcb_window_t frame) const;
    bool ownRequest(uint16_t sequence) const;
    uint32_t nextSequence();
    void unmapped(xcb_window_t window, uint16_t sequence);
    void reparented(xcb_window_t window, xcb_window_t parent);
    void configured(xcb_window_t window, bool sentByClient);
    void mapped(xcb_window_t window);
    void otherTopLevelChanged(xcb_window_t topLevel);
    void mapAgain(const Kept& kept);
    void takeOutToRoot(const Kept& kept);
    void raiseAgain(const Kept& lowered);
    // Raises it again unless it was raised again a few times in a row,
    // lowered again each time; whether it raised it.
    bool raiseAgainOnce(const Kept& lowered);
    // The window that stands among the root window's children for `kept`:
    // its frame, or itself.
    xcb_window_t topLevelOf(const Kept& kept) const;
    // Whether another client's shown window stands above `kept` that stood
    // below it at the last look (remembered for the next look).
    bool loweredBelowAnother(const Kept& kept);
    bool movedOffScreen(const Kept& kept);
    // Whether a top-level window is this program's, or a frame around one of
    // its windows (its tooltips, menus and dialogs, kept or not).
    bool ofThisProgram(xcb_window_t topLevel) const;
    // Whether an unmap of the window heard now is the window manager's
    // minimise: it changed the window's WM_STATE since the window was last
    // mapped (heard in the order of the events), or the window is minimised now.
    bool minimised(xcb_window_t window) const;
    bool iconic(xcb_window_t window) const;
    uint8_t mapState(xcb_window_t window) const;
    void watchParent(xcb_window_t window, xcb_window_t parent);

    ListKept listKept_;
    Told told_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    xcb_atom_t netWmState_ = XCB_ATOM_NONE;
    xcb_atom_t fullScreenState_ = XCB_ATOM_NONE;
    xcb_atom_t aboveState_ = XCB_ATOM_NONE;
    bool keeping_ = false;
    // The sequence numbers of the program's own changes, first and last.
    std::deque<std::pair<uint32_t, uint32_t>> ownChanges_;
    // The frame (parent other than the root window) of each kept window.
    std::map<xcb_window_t, xcb_window_t> parents_;
    // The windows mapped again and not yet shown: mapped once more when the
    // window manager let go of them after the request.
    std::set<xcb_window_t> mappingAgain_;
    // The kept windows whose WM_STATE was written since they were last
    // mapped, as the events told it (the window manager's minimise).
    std::set<xcb_window_t> minimised_;
    // Per top-level: the windows below it at the last look.
    std::map<xcb_window_t, std::set<xcb_window_t>> below_;
    // Per top-level: how often it was raised again without standing above since.
    std::map<xcb_window_t, int> raisesInARow_;
    // Per kept window: the root position of its top-left corner when it last stood on a screen.
    std::map<xcb_window_t, QPoint> lastOnScreen_;
};

}
