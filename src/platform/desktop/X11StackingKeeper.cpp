#include "platform/desktop/X11StackingKeeper.h"

#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11Windows.h"
#include "platform/runtime/Runtime.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace lorvane {

namespace {

// The windows of a property of the root window (a list of WINDOW values).
std::vector<uint32_t> windowList(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t property)
{
    std::vector<uint32_t> windows;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        windows.assign(values, values + count);
    }
    std::free(reply);
    return windows;
}

// How often one wrong order is corrected before the keeper leaves it to the
// window manager (a correction may cross a restacking of its own).
constexpr int kCorrectionsOfOneOrder = 3;

// Bottom to top: by level, a modal window above the others of its level,
// else the one ordered front later above.
std::vector<uint32_t> wantedOrder(std::vector<X11StackingKeeper::Shown> shown)
{
    std::stable_sort(shown.begin(), shown.end(), [](const X11StackingKeeper::Shown& a, const X11StackingKeeper::Shown& b) {
        if (a.level != b.level)
            return a.level < b.level;
        if (a.modal != b.modal)
            return !a.modal;
        return a.order < b.order;
    });
    std::vector<uint32_t> windows;
    for (const X11StackingKeeper::Shown& window : shown)
        windows.push_back(window.window);
    return windows;
}

}

class X11StackingKeeper::Impl final : public QAbstractNativeEventFilter {
public:
    Impl(Runtime& runtime, ListShown listShown, Activated activated, std::function<void()> stuck)
        : runtime_(runtime)
        , listShown_(std::move(listShown))
        , activated_(std::move(activated))
        , stuck_(std::move(stuck))
        , connection_(x11windows::connection())
    {
        if (!connection_)
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        stackingAtom_ = x11windows::internAtom("_NET_CLIENT_LIST_STACKING");
        activeAtom_ = x11windows::internAtom("_NET_ACTIVE_WINDOW");
        // The root window's property changes.
        x11windows::hearRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
        qApp->installNativeEventFilter(this);
    }

    ~Impl() override
    {
        if (connection_)
            qApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* property = x11EventAs<xcb_property_notify_event_t>(type, message, XCB_PROPERTY_NOTIFY);
        if (property && property->window == root_ && property->atom != XCB_ATOM_NONE
            && (property->atom == stackingAtom_ || property->atom == activeAtom_))
            check();
        // Without a window manager, a top-level restacked or shown (heard
        // while the program's windows are kept) may leave them out of order.
        if (!managerRan_) {
            const auto* configure = x11EventAs<xcb_configure_notify_event_t>(type, message, XCB_CONFIGURE_NOTIFY);
            const auto* map = x11EventAs<xcb_map_notify_event_t>(type, message, XCB_MAP_NOTIFY);
            if ((configure && configure->event == root_) || (map && map->event == root_))
                check();
        }
        // Qt and the workspace read these too.
        return false;
    }

    void check()
    {
        if (!connection_ || checkPending_)
            return;
        checkPending_ = true;
        runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired())
                return;
            checkPending_ = false;
            keepStacking();
        });
    }

private:
    void keepStacking()
    {
        const std::vector<uint32_t> active = windowList(connection_, root_, activeAtom_);
        const uint32_t activeWindow = active.empty() ? 0 : active.front();
        std::vector<Shown> shown = listShown_();
        if (activeWindow != lastActive_) {
            lastActive_ = activeWindow;
            const bool ours = std::any_of(
                shown.begin(), shown.end(), [&](const Shown& window) { return window.window == activeWindow; });
            if (ours) {
                activated_(activeWindow);
                shown = listShown_();
            }
        }
        // The program's windows as the window manager stacks them, bottom to
        // top; without one, as the X server does (the manager's list, which
        // may outlive it on the root window, no longer says).
        managerRan_ = x11windows::windowManagerRuns();
        std::vector<Shown> stacked;
        for (uint32_t window : managerRan_ ? windowList(connection_, root_, stackingAtom_) : topLevels()) {
            auto found = std::find_if(shown.begin(), shown.end(), [&](const Shown& entry) { return entry.window == window; });
            if (found != shown.end())
                stacked.push_back(*found);
        }
        std::vector<uint32_t> actual;
        for (const Shown& window : stacked)
            actual.push_back(window.window);
        const std::vector<uint32_t> wanted = wantedOrder(stacked);
        if (actual == wanted) {
            corrected_.reset();
            corrections_ = 0;
            relinked_ = false;
            return;
        }
        if (corrected_ == actual && corrections_ >= kCorrectionsOfOneOrder) {
            // Raising cannot lift a window out of the layer the window
            // manager put it in: the windows are linked to their owners
            // anew, once, and corrected again.
            if (relinked_)
                return;
            relinked_ = true;
            corrections_ = 0;
            stuck_();
            check();
            return;
        }
        corrections_ = corrected_ == actual ? corrections_ + 1 : 1;
        corrected_ = actual;
        size_t first = 0;
        while (actual[first] == wanted[first])
            ++first;
        for (size_t index = first; index < wanted.size(); ++index)
            renewTransientFor(wanted[index]);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        for (size_t index = first; index < wanted.size(); ++index)
            xcb_configure_window(connection_, wanted[index], XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(connection_);
    }

    // The children of the root window, bottom to top.
    std::vector<uint32_t> topLevels()
    {
        std::vector<uint32_t> windows;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree)
            return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
        return windows;
    }

    // A window manager forgets that a window is transient for another when
    // it stops managing the other one (openbox, when that window is unmapped
    // and mapped again) and does not read the link again by itself. The
    // window then stays in a layer of its own, below its parent's when the
    // parent is a full-screen window with the focus in its group, where no
    // raise lifts it; and a raise that changes nothing may bring no new
    // stacking to check again. Writing the link again, with its value, makes
    // the window manager read it and put the window into its parent's layer
    // before the raise.
    void renewTransientFor(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_,
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
            const uint32_t parent = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR,
                XCB_ATOM_WINDOW, 32, 1, &parent);
        }
        std::free(reply);
    }

    Runtime& runtime_;
    ListShown listShown_;
    Activated activated_;
    std::function<void()> stuck_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t stackingAtom_ = XCB_ATOM_NONE;
    xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
    uint32_t lastActive_ = 0;
    bool checkPending_ = false;
    // Whether a window manager ran at the last check.
    bool managerRan_ = true;
    // The wrong order last corrected and how often: a window manager that
    // keeps it is not fought over.
    std::optional<std::vector<uint32_t>> corrected_;
    int corrections_ = 0;
    bool relinked_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

X11StackingKeeper::X11StackingKeeper(
    Runtime& runtime, ListShown listShown, Activated activated, std::function<void()> stuck)
    : impl_(std::make_unique<Impl>(runtime, std::move(listShown), std::move(activated), std::move(stuck)))
{
}

X11StackingKeeper::~X11StackingKeeper() = default;

void X11StackingKeeper::check() { impl_->check(); }

}
