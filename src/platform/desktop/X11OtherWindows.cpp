#include "platform/desktop/X11OtherWindows.h"

#include "platform/desktop/X11Connection.h"
#include "platform/desktop/X11DisplayClients.h"
#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11StructureWatch.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace lorvane {

X11OtherWindows::X11OtherWindows(X11Connection& connection, X11StructureWatch& structure, Runtime& runtime,
    int32_t self, ProcessName processName, Feed<>& changed)
    : connection_(connection)
    , structure_(structure)
    , runtime_(runtime)
    , self_(self)
    , processName_(std::move(processName))
    , changed_(changed)
{
}

X11OtherWindows::~X11OtherWindows() { *alive_ = false; }

void X11OtherWindows::structureEvent(const xcb_generic_event_t& event)
{
    const xcb_window_t root = connection_.root;
    switch (x11EventType(event)) {
    case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(&event);
        if (map->event == root) {
            guardShownWindow(*map);
            windowShown_ = true;
            postChanged();
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY:
        if (reinterpret_cast<const xcb_configure_notify_event_t*>(&event)->event == root)
            postChanged();
        break;
    case XCB_CIRCULATE_NOTIFY:
        if (reinterpret_cast<const xcb_circulate_notify_event_t*>(&event)->event == root)
            postChanged();
        break;
    case XCB_REPARENT_NOTIFY:
        // A window handed back to the root window (its frame's manager ended).
        if (reinterpret_cast<const xcb_reparent_notify_event_t*>(&event)->parent == root)
            postChanged();
        break;
    default:
        break;
    }
}

// On the watch's thread: a window that stays above every other (one that
// bypasses the window manager) and shows on the screen is unmapped at once
// where the guard names its client's process (as the X server knows it),
// before the main thread judges it; the window list then hands it to that
// judgement. Never one of the program's own.
void X11OtherWindows::guardShownWindow(const xcb_map_notify_event_t& map)
{
    xcb_connection_t* watch = structure_.connection();
    if (!map.override_redirect || !watch || !structure_.resourceExtension())
        return;
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(watch, map.window);
    const int32_t pid = x11::windowClientProcesses(watch, { map.window }).front();
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(watch, geometryCookie, nullptr);
    const bool shows = geometry && connection_.onTheScreen(*geometry);
    std::free(geometry);
    if (!shows || pid <= 0 || pid == self_)
        return;
    const WindowKind kind = pid == managerProcess_.load() ? WindowKind::WindowManager : shownWindowKind(watch, map.window);
    std::lock_guard lock(guardMutex_);
    if (!shownWindowGuard_ || !shownWindowGuard_(pid, kind))
        return;
    xcb_unmap_window(watch, map.window);
    xcb_flush(watch);
    guardedWindows_.emplace_back(map.window, pid);
}

WindowKind X11OtherWindows::shownWindowKind(xcb_connection_t* watch, xcb_window_t window) const
{
    // The atoms are the server's, alike on every connection.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(watch,
        xcb_get_property(watch, 0, window, connection_.ewmh._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 0, 32), nullptr);
    WindowKind kind = WindowKind::Ordinary;
    if (reply && reply->format == 32) {
        const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
        for (int i = 0; i < count && kind == WindowKind::Ordinary; ++i)
            kind = connection_.kindOfType(types[i]);
    }
    std::free(reply);
    return kind;
}

// A window was shown, moved or restacked: told once on the main thread,
// however many changes came before it is.
void X11OtherWindows::postChanged()
{
    if (changePosted_.exchange(true))
        return;
    runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        changePosted_ = false;
        windowShown_ = false;
        changed_.notify();
    });
}

// A top-level was shown: told on the main thread while the toolkit handles
// its next X event, before that event, so that the window's program is
// judged before the toolkit hears more of it (its other windows stacked over
// the exam). Not again from inside that telling.
void X11OtherWindows::beforeToolkitEvent()
{
    if (tellingWindowShown_ || !windowShown_.exchange(false))
        return;
    tellingWindowShown_ = true;
    changed_.notify();
    tellingWindowShown_ = false;
}

void X11OtherWindows::windowDestroyed(xcb_window_t window)
{
    // The server may give its number to a window of another client now.
    takenOffScreen_.erase(window);
}

void X11OtherWindows::setShownWindowGuard(Workspace::ShownWindowGuard takeOff)
{
    std::lock_guard lock(guardMutex_);
    shownWindowGuard_ = std::move(takeOff);
}

bool X11OtherWindows::takeWindowOffScreen(uint32_t windowNumber)
{
    xcb_connection_t* x11 = connection_.connection;
    if (windowNumber == 0 || connection_.clientProcesses({ windowNumber }).front() == self_)
        return false;
    // Shown again after it was taken off: its client's connection is closed,
    // which takes every window of it for good.
    const bool cameBack = !takenOffScreen_.insert(windowNumber).second;
    // Its end is heard, so that its number, once given to another window, is
    // taken for a new one.
    if (!cameBack)
        connection_.watchEvents(windowNumber, XCB_EVENT_MASK_STRUCTURE_NOTIFY, /*keepMask=*/true);
    xcb_generic_error_t* error = xcb_request_check(
        x11, cameBack ? xcb_kill_client_checked(x11, windowNumber) : xcb_unmap_window_checked(x11, windowNumber));
    const bool taken = error == nullptr;
    std::free(error);
    if (!taken)
        takenOffScreen_.erase(windowNumber); // gone already
    return taken;
}

// A service's window is only unmapped, however often it shows again: its
// client's connection is never closed.
bool X11OtherWindows::takeServiceWindowOffScreen(uint32_t windowNumber)
{
    xcb_connection_t* x11 = connection_.connection;
    if (windowNumber == 0 || connection_.clientProcesses({ windowNumber }).front() == self_)
        return false;
    xcb_generic_error_t* error = xcb_request_check(x11, xcb_unmap_window_checked(x11, windowNumber));
    const bool taken = error == nullptr;
    std::free(error);
    return taken;
}

// The children of the root window, bottom to top.
std::vector<X11OtherWindows::TopLevel> X11OtherWindows::topLevels()
{
    xcb_connection_t* x11 = connection_.connection;
    std::vector<TopLevel> windows;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x11, xcb_query_tree(x11, connection_.root), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        cookies.push_back(xcb_get_window_attributes(x11, children[i]));
    for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(x11, cookies[i], nullptr);
        if (!attributes)
            continue; // gone meanwhile
        windows.push_back(
            { children[i], attributes->override_redirect != 0, attributes->map_state == XCB_MAP_STATE_VIEWABLE });
        std::free(attributes);
    }
    std::free(tree);
    return windows;
}

// The client window inside each of the top-levels: the window a program made
// and a window manager manages (it carries WM_STATE), which is the top-level
// itself or a window inside the manager's frame. A top-level without one (a
// window that bypasses the manager, one mapped while no manager runs, the
// manager's own) is its own client here. Read from the X server's tree, never
// from the manager's lists, which a manager that ended no longer keeps.
std::map<xcb_window_t, xcb_window_t> X11OtherWindows::clientsInside(const std::vector<xcb_window_t>& windows)
{
    xcb_connection_t* x11 = connection_.connection;
    // Frames nest a few windows deep at most; the bound stops a tree that
    // changes under the walk.
    constexpr int kMaximumDepth = 4;
    std::map<xcb_window_t, xcb_window_t> found;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> pending; // top-level, window to look at
    for (xcb_window_t window : windows)
        pending.emplace_back(window, window);
    for (int depth = 0; depth < kMaximumDepth && !pending.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> states;
        for (const auto& [topLevel, window] : pending)
            states.push_back(xcb_get_property(x11, 0, window, connection_.wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
        std::vector<size_t> unresolved;
        for (size_t i = 0; i < states.size(); ++i) {
            xcb_get_property_reply_t* state = xcb_get_property_reply(x11, states[i], nullptr);
            const bool client = state && state->type != XCB_NONE;
            std::free(state);
            if (client && !found.count(pending[i].first))
                found[pending[i].first] = pending[i].second;
            else if (!client)
                unresolved.push_back(i);
        }
        std::vector<std::pair<size_t, xcb_query_tree_cookie_t>> trees;
        for (size_t i : unresolved) {
            if (!found.count(pending[i].first))
                trees.emplace_back(i, xcb_query_tree(x11, pending[i].second));
        }
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (const auto& [i, cookie] : trees) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x11, cookie, nullptr);
            if (!tree)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int child = 0; child < xcb_query_tree_children_length(tree); ++child)
                next.emplace_back(pending[i].first, children[child]);
            std::free(tree);
        }
        pending = std::move(next);
    }
    return found;
}

// The windows as the X server stacks them, front to back: each child of the
// root window judged by the client inside it (a frame by the window the
// program made, a window that bypasses the window manager by itself). Every
// other program's window in front of the backmost window of this program
// that shows stands above the exam, whatever its type, transient-for or layer.
std::vector<WindowListEntry> X11OtherWindows::windowList(WindowListOption option, int32_t managerProcess)
{
    managerProcess_ = managerProcess;
    xcb_connection_t* x11 = connection_.connection;
    const std::vector<TopLevel> stack = topLevels();
    std::vector<size_t> considered; // indices into stack, bottom to top
    std::vector<xcb_window_t> searched;
    for (size_t i = 0; i < stack.size(); ++i) {
        if (stack[i].viewable || (option == WindowListOption::All && !stack[i].overrideRedirect)) {
            considered.push_back(i);
            if (!stack[i].overrideRedirect)
                searched.push_back(stack[i].id);
        }
    }
    const std::map<xcb_window_t, xcb_window_t> clients = clientsInside(searched);
    auto judged = [&](const TopLevel& window) {
        auto client = clients.find(window.id);
        return client != clients.end() ? client->second : window.id;
    };
    std::vector<xcb_window_t> asked;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (size_t i : considered) {
        asked.push_back(judged(stack[i]));
        geometries.push_back(xcb_get_geometry(x11, stack[i].id));
    }
    const std::vector<int32_t> pids = connection_.windowProcesses(asked);
    std::map<size_t, int32_t> processOf;
    std::map<size_t, bool> shows;
    for (size_t k = 0; k < considered.size(); ++k) {
        processOf[considered[k]] = pids[k];
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x11, geometries[k], nullptr);
        shows[considered[k]] = geometry && stack[considered[k]].viewable && connection_.onTheScreen(*geometry);
        std::free(geometry);
    }
    std::optional<size_t> backmostOwn;
    for (size_t i : considered) {
        if (shows[i] && processOf[i] == self_) {
            backmostOwn = i;
            break;
        }
    }

    std::vector<WindowListEntry> entries;
    for (auto k = considered.rbegin(); k != considered.rend(); ++k) {
        const TopLevel& window = stack[*k];
        const bool hasClient = clients.count(window.id) != 0;
        if (!window.viewable && !hasClient)
            continue; // an unmapped window nobody manages shows nothing
        if (option == WindowListOption::OnScreenOnly && !shows[*k])
            continue;
        // A window the server names no client for may just have gone with
        // its client (the manager's frame around it goes after it): what is
        // gone shows nothing.
        if (processOf[*k] == 0 && !connection_.exists(judged(window)))
            continue;
        // This program's own windows are never judged: what they say of
        // themselves is not asked (the watcher's look stays short).
        const bool own = processOf[*k] == self_;
        const ClientWindow client = own ? ClientWindow { .id = judged(window) } : connection_.describe(judged(window));
        // Whether it shows is the server's word (mapped, viewable, on the
        // screen), never what the window says of itself: a window that
        // claims to be minimised while mapped still covers the exam.
        const bool onScreen = shows[*k];
        if (option == WindowListOption::OnScreenOnly && !onScreen)
            continue;
        WindowListEntry entry;
        entry.ownerProcessIdentifier = processOf[*k];
        if (entry.ownerProcessIdentifier > 0)
            entry.ownerName = processName_(entry.ownerProcessIdentifier);
        entry.name = client.title;
        entry.kind = !hasClient && managerProcess > 0 && entry.ownerProcessIdentifier == managerProcess
            ? WindowKind::WindowManager
            : client.kind;
        const bool aboveTheExam = entry.ownerProcessIdentifier != self_ && backmostOwn && *k > *backmostOwn;
        const bool staysAbove = window.overrideRedirect || client.above || client.kind == WindowKind::Panel
            || client.kind == WindowKind::Notification;
        entry.layer = onScreen && (aboveTheExam || staysAbove) ? kWindowAboveOthersLayer : kNormalWindowLevel;
        entry.onScreen = onScreen;
        entry.number = judged(window);
        entries.push_back(std::move(entry));
    }
    listGuardedWindows(entries);
    return entries;
}

// The windows the guard took off the screen since the last list, in front
// of the others, each as the window over the exam it was when it showed
// (once, however often it showed), while it exists.
void X11OtherWindows::listGuardedWindows(std::vector<WindowListEntry>& entries)
{
    std::vector<std::pair<xcb_window_t, int32_t>> guarded;
    {
        std::lock_guard lock(guardMutex_);
        guarded.swap(guardedWindows_);
    }
    std::vector<WindowListEntry> front;
    for (const auto& [window, pid] : guarded) {
        const auto listed = [window = window](const WindowListEntry& entry) { return entry.number == window; };
        if (std::any_of(entries.begin(), entries.end(), listed) || std::any_of(front.begin(), front.end(), listed))
            continue;
        if (!connection_.exists(window))
            continue; // gone already
        const ClientWindow client = connection_.describe(window);
        WindowListEntry entry;
        entry.ownerProcessIdentifier = pid;
        entry.ownerName = processName_(pid);
        entry.name = client.title;
        entry.kind = client.kind;
        entry.layer = kWindowAboveOthersLayer;
        entry.onScreen = true;
        entry.number = window;
        front.push_back(std::move(entry));
    }
    entries.insert(entries.begin(), front.begin(), front.end());
}

}
