#include "platform/desktop/X11DisplayWatch.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/X11Connection.h"

#include <cstdlib>
#include <string>

namespace lorvane {

namespace {

// How often a look also reads the window manager again.
constexpr Duration kManagerCheckInterval = std::chrono::milliseconds(200);

}

X11DisplayWatch::X11DisplayWatch(X11Connection& connection, Runtime& runtime, std::function<void()> changed)
    : connection_(connection)
    , runtime_(runtime)
    , changed_(std::move(changed))
{
    if (!connection_.ready())
        return;
    root_ = connection_.root;
    wmSelection_ = connection_.atom("WM_S0");
    managerMessage_ = connection_.atom("MANAGER");
    manager_ = readManager();
    watchManager();
}

X11DisplayWatch::~X11DisplayWatch() { *alive_ = false; }

X11DisplayWatch::Manager X11DisplayWatch::readManager()
{
    xcb_connection_t* x11 = connection_.connection;
    xcb_ewmh_connection_t& ewmh = connection_.ewmh;
    Manager found;
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(x11, xcb_get_selection_owner(x11, wmSelection_), nullptr);
    if (owner) {
        found.selectionOwner = owner->owner;
        std::free(owner);
    }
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

void X11DisplayWatch::watchManager()
{
    // Their destruction is the manager's end, wherever they are in the tree.
    for (xcb_window_t window : { manager_.selectionOwner, manager_.checkWindow }) {
        if (window != XCB_NONE)
            connection_.watchEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, /*keepMask=*/false);
    }
}

void X11DisplayWatch::check()
{
    Manager now = readManager();
    if (now == manager_)
        return;
    if (now.running())
        desktoplog::log("The window manager is now the process " + std::to_string(now.pid));
    else
        desktoplog::log("The window manager is gone");
    manager_ = now;
    watchManager();
    runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired())
            changed_();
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
    if (window != XCB_NONE && (window == manager_.selectionOwner || window == manager_.checkWindow))
        checkSoon();
}

bool X11DisplayWatch::announcesManager(const xcb_client_message_event_t& message) const
{
    return message.window == root_ && message.type == managerMessage_ && message.format == 32
        && message.data.data32[1] == wmSelection_;
}

}
