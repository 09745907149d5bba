#include "platform/desktop/X11DisplayWatch.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/X11Connection.h"

#include <cstdlib>
#include <string>

namespace lorvane {

namespace {

// How often a look also reads the window manager again.
constexpr Duration kManagerCheckInterval = std::chrono::milliseconds(200);

// The window owning the selection (the window manager's, the compositor's),
// or none.
xcb_window_t selectionOwner(xcb_connection_t* x11, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t* reply
        = xcb_get_selection_owner_reply(x11, xcb_get_selection_owner(x11, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
}

}

X11DisplayWatch::X11DisplayWatch(X11Connection& connection, Runtime& runtime, std::function<void()> managerChanged,
    std::function<void()> compositorChanged)
    : connection_(connection)
    , runtime_(runtime)
    , managerChanged_(std::move(managerChanged))
    , compositorChanged_(std::move(compositorChanged))
{
    if (!connection_.ready())
        return;
    root_ = connection_.root;
    wmSelection_ = connection_.atom("WM_S0");
    managerMessage_ = connection_.atom("MANAGER");
    compositorSelection_ = connection_.atom("_NET_WM_CM_S0");
    manager_ = readManager();
    compositor_ = readCompositor();
    watchManager();
}

X11DisplayWatch::~X11DisplayWatch() { *alive_ = false; }

X11DisplayWatch::Manager X11DisplayWatch::readManager()
{
    xcb_connection_t* x11 = connection_.connection;
    xcb_ewmh_connection_t& ewmh = connection_.ewmh;
    Manager found;
    found.selectionOwner = selectionOwner(x11, wmSelection_);
    xcb_window_t check = XCB_NONE;
    xcb_window_t named = XCB_NONE;
    if (xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root_), &check, nullptr)
        && check != XCB_NONE
        && xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check), &named, nullptr)
        && named == check)
        found.checkWindow = check;
    const xcb_window_t told = found.selectionOwner != XCB_NONE ? found.selectionOwner : found.checkWindow;
    if (told != XCB_NONE)
        found.pid = connection_.windowProcesses({ told }).front();
    return found;
}

X11DisplayWatch::Compositor X11DisplayWatch::readCompositor()
{
    Compositor found;
    found.selectionOwner = selectionOwner(connection_.connection, compositorSelection_);
    if (found.selectionOwner != XCB_NONE)
        found.pid = connection_.windowProcesses({ found.selectionOwner }).front();
    return found;
}

void X11DisplayWatch::watchManager()
{
    // Their destruction is the manager's (or the compositor's) end, wherever
    // they are in the tree.
    for (xcb_window_t window : { manager_.selectionOwner, manager_.checkWindow, compositor_.selectionOwner }) {
        if (window != XCB_NONE)
            connection_.watchEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, /*keepMask=*/false);
    }
}

void X11DisplayWatch::check()
{
    const Manager manager = readManager();
    const Compositor compositor = readCompositor();
    if (manager == manager_ && compositor == compositor_)
        return;
    if (!(manager == manager_)) {
        if (manager.running())
            desktoplog::log("The window manager is now the process " + std::to_string(manager.pid));
        else
            desktoplog::log("The window manager is gone");
        tell(managerChanged_);
    }
    if (!(compositor == compositor_)) {
        if (compositor.running())
            desktoplog::log("The compositor is now the process " + std::to_string(compositor.pid));
        else
            desktoplog::log("The compositor is gone");
        tell(compositorChanged_);
    }
    manager_ = manager;
    compositor_ = compositor;
    watchManager();
}

void X11DisplayWatch::tell(const std::function<void()>& changed)
{
    runtime_.mainQueue().async([&changed, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired())
            changed();
    });
}

void X11DisplayWatch::look()
{
    if (!connection_.ready())
        return;
    const Duration now = runtime_.monotonicNow();
    if (now - lastCheck_ >= kManagerCheckInterval) {
        lastCheck_ = now;
        check();
    }
}

void X11DisplayWatch::checkSoon()
{
    if (checkPending_ || !connection_.ready())
        return;
    checkPending_ = true;
    runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        checkPending_ = false;
        check();
    });
}

void X11DisplayWatch::rootPropertyChanged(xcb_atom_t property)
{
    if (property == connection_.ewmh._NET_SUPPORTING_WM_CHECK)
        checkSoon();
}

void X11DisplayWatch::windowDestroyed(xcb_window_t window)
{
    if (window != XCB_NONE
        && (window == manager_.selectionOwner || window == manager_.checkWindow || window == compositor_.selectionOwner))
        checkSoon();
}

bool X11DisplayWatch::announcesManager(const xcb_client_message_event_t& message) const
{
    return message.window == root_ && message.type == managerMessage_ && message.format == 32
        && message.data.data32[1] == wmSelection_;
}

}
