#pragma once

// Internal to platform/desktop: the program's kept windows held on a thread
// of their own (X11WindowKeeper).

#include "platform/desktop/X11StructureWatch.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace lorvane {

// Holds each window it is given, and the window manager's frame around it,
// as the program wants it, on an X connection and a thread of its own, so
// that a change is undone at once however busy the program's main thread is:
// - it exists: a window destroyed (with its frame) is told, for the window
//   system to make it anew;
// - it is mapped and viewable: unmapped (withdrawn, or minimised, unless it
//   may be), it is mapped again with its full screen and its state above the
//   others asked for again; in a window that is not shown (its frame
//   unmapped, or another client's hidden window), it is taken out to the
//   root window, where the window manager frames it anew;
// - it is whole: a bounding or input shape on it or its frame is taken away;
// - it is as opaque as the program made it: _NET_WM_WINDOW_OPACITY below the
//   program's on it or its frame is written again.
// Each held window shows its own background colour wherever the X server
// exposes it (the window's background pixel), before the program draws it
// again: nothing another window left there shows through meanwhile. Where a
// window went (destroyed), a stand-in of its background colour covers its
// place at once, above every other window whoever raises one, until the
// program says the window made anew shows (or that none will).
//
// It looks at a window whenever an event of the window or its frame comes
// (structure, property and shape events), and at every window it is given
// (`hold`). Each difference is told, the window held again already, except
// while the window waits for the window manager to show it again.
// Everything is judged from the X server's own state, never from what
// another client wrote (WM_STATE only says whether a window that may be
// minimised is).
//
// The program's own changes are never judged: the window system pauses the
// holder before it changes its windows (`pause`) and gives it the windows it
// wants after (`hold`), when the holder looks at all of them again.
//
// Threads: hold and pause on the main thread; `told` runs on the holder's
// thread. Lifetime: `told` must stay callable while the holder lives.
class X11WindowHolder {
public:
    struct Held {
        xcb_window_t window = 0;
        // Whether the program saw it shown already; one it did not is held
        // once the holder sees it shown itself (until then its window
        // manager may still be showing it).
        bool shownBefore = true;
        bool mayMinimise = false;
        bool fullScreen = false;
        bool above = false;
        // _NET_WM_WINDOW_OPACITY as the toolkit writes it for the window.
        uint32_t opacity = 0xffffffff;
        // Its background colour, 0xRRGGBB; nullopt: none the server may draw
        // (a translucent window).
        std::optional<uint32_t> background;
    };
    enum class Change { Unmapped, Destroyed, Reshaped, MadeTransparent };
    using Told = std::function<void(xcb_window_t window, Change change)>;

    explicit X11WindowHolder(Told told);
    ~X11WindowHolder();
    X11WindowHolder(const X11WindowHolder&) = delete;
    X11WindowHolder& operator=(const X11WindowHolder&) = delete;

    // The windows held from now on (none: none is), each looked at at once;
    // `released`: windows gone whose stand-ins go (the windows made anew for
    // them show, or none will).
    void hold(std::vector<Held> windows, std::set<xcb_window_t> released);
    // Nothing is judged until the next hold(); returns once nothing is
    // being undone (its requests sent).
    void pause();

private:
    // On the holder's thread.
    void take();
    void event(const xcb_generic_event_t& event);
    // With mutex_ held: judges what the event tells.
    void judge(const xcb_generic_event_t& event);
    // With mutex_ held: the events read meanwhile (while the thread waited
    // for answers), judged before the next window is looked at, so that a
    // window destroyed meanwhile is covered without waiting for the rest.
    void judgeQueuedEvents();
    struct Questions;
    Questions ask(xcb_window_t window) const;
    void look(const Held& held, bool again);
    // Whether the window stood shown as the program wants it (or waits for
    // the window manager to show it again): else it is shown again now.
    bool shown(const Held& held, const xcb_get_window_attributes_reply_t& attributes, bool minimised, bool again);
    // Whether no shape cuts into the window (else the shape goes now).
    bool whole(xcb_window_t window, const xcb_get_geometry_reply_t* geometry, const Questions& questions);
    // Whether the window is as opaque as wanted (else it is made so now).
    bool opaque(xcb_window_t window, xcb_get_property_cookie_t cookie, uint32_t wanted);
    void mapAgain(const Held& held);
    void watch(xcb_window_t window);
    // The window's background pixel for a colour, in its visual.
    std::optional<uint32_t> pixel(xcb_visualid_t visual, uint32_t colour) const;
    void standIn(xcb_window_t gone);
    // The held window that is `window` or has it as its frame.
    const Held* heldAt(xcb_window_t window) const;

    Told told_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    xcb_atom_t netWmState_ = XCB_ATOM_NONE;
    xcb_atom_t fullScreenState_ = XCB_ATOM_NONE;
    xcb_atom_t aboveState_ = XCB_ATOM_NONE;
    xcb_atom_t hiddenState_ = XCB_ATOM_NONE;
    xcb_atom_t opacity_ = XCB_ATOM_NONE;
    uint8_t shapeEvent_ = 0;
    // Handed from the main thread; held by the holder's thread while it
    // judges and undoes.
    std::mutex mutex_;
    std::optional<std::vector<Held>> given_;
    std::set<xcb_window_t> released_;
    bool paused_ = true;
    // The holder's thread's own.
    std::map<xcb_window_t, Held> held_;
    std::map<xcb_window_t, xcb_window_t> frames_;
    std::set<xcb_window_t> watched_;
    // Seen viewable by the holder since it was given.
    std::set<xcb_window_t> seenShown_;
    // Mapped again (or taken out to the root window) and not shown yet.
    std::set<xcb_window_t> mappingAgain_;
    std::set<xcb_window_t> gone_;
    // Per held window: where it last stood shown (root coordinates), and
    // whether its background pixel is written.
    std::map<xcb_window_t, xcb_rectangle_t> places_;
    std::set<xcb_window_t> painted_;
    // Per window gone: the stand-in over its place.
    std::map<xcb_window_t, xcb_window_t> standIns_;
    // Last: its thread, which uses every member above, ends before they go.
    X11StructureWatch thread_;
};

}
