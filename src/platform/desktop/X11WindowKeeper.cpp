#include "platform/desktop/X11WindowKeeper.h"

#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11Windows.h"
#include "platform/runtime/Runtime.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace lorvane {

namespace {

// How often a kept window is raised again over the same windows before the
// keeper leaves the stacking to the window manager.
constexpr int kRaisesInARow = 3;

// The window's rectangle in root coordinates, or nullopt once it is gone.
std::optional<QRect> rootRectangle(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    std::optional<QRect> rectangle;
    if (geometry && place)
        rectangle = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(place);
    return rectangle;
}

// A top-level window's rectangle with its border, in root coordinates (the
// root window is its parent), or nullopt once it is gone.
std::optional<QRect> outerRectangle(xcb_connection_t* connection, xcb_window_t topLevel)
{
    xcb_get_geometry_reply_t* geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, topLevel), nullptr);
    std::optional<QRect> rectangle;
    if (geometry)
        rectangle = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
            geometry->height + 2 * geometry->border_width);
    std::free(geometry);
    return rectangle;
}

// Whether the screens show all of the rectangle.
bool onTheScreens(const QRect& rectangle)
{
    int64_t shown = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect part = screen->geometry().intersected(rectangle);
        if (!part.isEmpty())
            shown += static_cast<int64_t>(part.width()) * part.height();
    }
    return shown >= static_cast<int64_t>(rectangle.width()) * rectangle.height();
}

// The opacity as the toolkit writes it (_NET_WM_WINDOW_OPACITY): in 255 steps.
uint32_t opacityValue(double opacity)
{
    const double steps = std::floor(std::clamp(opacity, 0.0, 1.0) * 255);
    return static_cast<uint32_t>(std::llround(steps / 255 * 0xffffffff));
}

}

X11WindowKeeper::X11WindowKeeper(Runtime& runtime, ListKept listKept, Told told, MakeAnew makeAnew)
    : runtime_(runtime)
    , listKept_(std::move(listKept))
    , told_(std::move(told))
    , makeAnew_(std::move(makeAnew))
    , connection_(x11windows::connection())
    , holder_([this, alive = std::weak_ptr<bool>(alive_)](xcb_window_t window, X11WindowHolder::Change change) {
        // On the holder's thread: told on the main thread.
        runtime_.mainQueue().async([this, alive, window, change] {
            if (!alive.expired())
                heldAgain(window, change);
        });
    })
{
    if (!connection_)
        return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    qApp->installNativeEventFilter(this);
}

X11WindowKeeper::~X11WindowKeeper()
{
    *alive_ = false;
    if (connection_)
        qApp->removeNativeEventFilter(this);
}

void X11WindowKeeper::setKeeping(bool keeping)
{
    if (keeping_ == keeping || !connection_)
        return;
    keeping_ = keeping;
    below_.clear();
    lastOnScreen_.clear();
    seenShown_.clear();
    if (!keeping_) {
        for (const auto& [gone, made] : madeAnew_)
            released_.insert(gone);
        madeAnew_.clear();
        holder_.hold({}, std::exchange(released_, {}));
        return;
    }
    // The restackings of every top-level window, beside the events Qt and
    // others of this program asked for on the root window: what stands below
    // a kept window is known when the window is restacked itself.
    x11windows::hearRootEvents(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    // Where the windows stand now is where they are kept.
    for (const Kept& kept : listKept_()) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, kept.window), nullptr);
        if (tree)
            watchParent(kept.window, tree->parent);
        std::free(tree);
        if (mapState(kept.window) == XCB_MAP_STATE_VIEWABLE)
            seenShown_.insert(kept.window);
        (void)loweredBelowAnother(kept);
        (void)movedOffScreen(kept);
    }
    publish();
}

void X11WindowKeeper::asOwnChange(const std::function<void()>& change)
{
    if (!connection_ || !keeping_) {
        change();
        return;
    }
    holder_.pause();
    ++ownChanges_;
    change();
    --ownChanges_;
    // The holder judges nothing while paused: it is given what the program
    // wants as soon as the change is made, not when the main loop comes
    // round again (a window another client destroys meanwhile is covered
    // only once the holder looks).
    if (ownChanges_ == 0)
        publish();
    else
        publishSoon();
}

void X11WindowKeeper::windowsChanged()
{
    if (keeping_)
        publishSoon();
}

void X11WindowKeeper::windowShown()
{
    if (!keeping_)
        return;
    if (ownChanges_ > 0)
        publishSoon();
    else
        publish();
}

void X11WindowKeeper::publishSoon()
{
    if (publishPending_)
        return;
    publishPending_ = true;
    runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        publishPending_ = false;
        if (keeping_)
            publish();
    });
}

void X11WindowKeeper::publish()
{
    // The program's own requests are processed before the holder looks.
    xcb_flush(connection_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    std::vector<X11WindowHolder::Held> held;
    const std::vector<Kept> keptNow = listKept_();
    // A window the program hid is seen shown anew when it shows again: until
    // its window manager has shown it, it is not taken off the screen.
    std::erase_if(seenShown_, [&](xcb_window_t window) {
        return std::none_of(keptNow.begin(), keptNow.end(), [&](const Kept& kept) { return kept.window == window; });
    });
    // Those not seen shown yet too: the holder holds each from the moment it
    // sees it shown, however late the main thread hears of it.
    for (const Kept& kept : keptNow) {
        if (!madeAnew_.count(kept.window))
            held.push_back({ kept.window, seenShown_.count(kept.window) != 0, kept.miniaturizable, kept.fullScreen,
                kept.level > 0, opacityValue(kept.opacity), kept.background });
    }
    // A window gone is covered until the one made anew for it shows.
    std::erase_if(madeAnew_, [&](const auto& entry) {
        const bool shown = entry.second && seenShown_.count(entry.second);
        if (shown)
            released_.insert(entry.first);
        return shown;
    });
    holder_.hold(std::move(held), std::exchange(released_, {}));
}

void X11WindowKeeper::madeAnew(xcb_window_t gone, xcb_window_t made)
{
    auto found = madeAnew_.find(gone);
    if (found == madeAnew_.end())
        return;
    if (made) {
        found->second = made;
    } else {
        madeAnew_.erase(found);
        released_.insert(gone);
    }
    publishSoon();
}

void X11WindowKeeper::heldAgain(xcb_window_t window, X11WindowHolder::Change change)
{
    if (!keeping_ || !kept(window)) {
        // No longer wanted shown: nothing is made anew for it.
        if (change == X11WindowHolder::Change::Destroyed) {
            released_.insert(window);
            publishSoon();
        }
        return;
    }
    switch (change) {
    case X11WindowHolder::Change::Destroyed:
        if (!madeAnew_.emplace(window, 0).second)
            return;
        parents_.erase(window);
        seenShown_.erase(window);
        told_(window, Change::Destroyed);
        makeAnew_(window);
        return;
    case X11WindowHolder::Change::Unmapped:
        told_(window, Change::Unmapped);
        return;
    case X11WindowHolder::Change::Reshaped:
        told_(window, Change::Reshaped);
        return;
    case X11WindowHolder::Change::MadeTransparent:
        told_(window, Change::MadeTransparent);
        return;
    }
}

std::optional<X11WindowKeeper::Kept> X11WindowKeeper::kept(xcb_window_t window) const
{
    for (const Kept& kept : listKept_()) {
        if (kept.window == window)
            return kept;
    }
    return std::nullopt;
}

std::optional<X11WindowKeeper::Kept> X11WindowKeeper::keptInFrame(xcb_window_t frame) const
{
    for (const auto& [window, parent] : parents_) {
        if (parent == frame)
            return kept(window);
    }
    return std::nullopt;
}

std::optional<X11WindowKeeper::Kept> X11WindowKeeper::keptAt(xcb_window_t window) const
{
    std::optional<Kept> found = kept(window);
    return found ? found : keptInFrame(window);
}

bool X11WindowKeeper::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    const xcb_generic_event_t* event = x11Event(type, message);
    if (!keeping_ || !event)
        return false;
    // Another client may send any event: a sent one only makes the keeper
    // look at the server's state.
    const bool sent = (event->response_type & 0x80) != 0;
    switch (x11EventType(*event)) {
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (!sent && reparent->event == reparent->window)
            reparented(reparent->window, reparent->parent);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (configure->event == configure->window)
            configured(configure->window, sent);
        else if (!sent && configure->event == root_)
            otherTopLevelChanged(configure->window);
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (!sent && map->event == map->window)
            mapped(map->window);
        else if (!sent && map->event == root_)
            otherTopLevelChanged(map->window);
        break;
    }
    default:
        break;
    }
    // The toolkit hears every event too.
    return false;
}

void X11WindowKeeper::look()
{
    if (!keeping_)
        return;
    for (const Kept& kept : listKept_()) {
        if (mapState(kept.window) == XCB_MAP_STATE_VIEWABLE)
            seenShown_.insert(kept.window);
        if (!seenShown_.count(kept.window))
            continue;
        if (movedOffScreen(kept))
            told_(kept.window, Change::MovedOffScreen);
        if (loweredBelowAnother(kept) && raiseAgainOnce(kept))
            told_(kept.window, Change::Lowered);
    }
    publish();
}

void X11WindowKeeper::reparented(xcb_window_t window, xcb_window_t parent)
{
    if (!kept(window))
        return;
    watchParent(window, parent);
    below_.clear();
}

void X11WindowKeeper::otherTopLevelChanged(xcb_window_t topLevel)
{
    const std::vector<Kept> shown = listKept_();
    if (std::any_of(shown.begin(), shown.end(), [&](const Kept& kept) { return topLevelOf(kept) == topLevel; }))
        return;
    // Another window was restacked or shown. A window manager may carry out
    // a request to lower a kept window by restacking the others: a window
    // that stood below a kept one and stands above it now is lowering too.
    for (const Kept& kept : shown) {
        if (loweredBelowAnother(kept) && raiseAgainOnce(kept))
            told_(kept.window, Change::Lowered);
    }
}

bool X11WindowKeeper::raiseAgainOnce(const Kept& lowered)
{
    // A window manager that keeps putting the other window above (its own
    // layers) is not fought over without end.
    const xcb_window_t topLevel = topLevelOf(lowered);
    if (raisesInARow_[topLevel]++ >= kRaisesInARow)
        return false;
    raiseAgain(lowered);
    return true;
}

void X11WindowKeeper::mapped(xcb_window_t window)
{
    // The window, or its frame (the window manager maps the window first).
    std::optional<Kept> ours = keptAt(window);
    if (!ours)
        return;
    (void)loweredBelowAnother(*ours);
    if (mapState(ours->window) != XCB_MAP_STATE_VIEWABLE)
        return;
    (void)movedOffScreen(*ours);
    // Shown: held from now on.
    if (seenShown_.insert(ours->window).second)
        publishSoon();
}

void X11WindowKeeper::configured(xcb_window_t window, bool sentByClient)
{
    std::optional<Kept> ours = keptAt(window);
    if (!ours || mapState(ours->window) != XCB_MAP_STATE_VIEWABLE)
        return;
    if (seenShown_.insert(ours->window).second)
        publishSoon();
    if (movedOffScreen(*ours))
        told_(ours->window, Change::MovedOffScreen);
    // A restacking is told by the server, never by a client.
    if (!sentByClient && window == topLevelOf(*ours) && loweredBelowAnother(*ours) && raiseAgainOnce(*ours))
        told_(ours->window, Change::Lowered);
}

void X11WindowKeeper::raiseAgain(const Kept& lowered)
{
    std::vector<Kept> shown = listKept_();
    std::stable_sort(shown.begin(), shown.end(), [](const Kept& a, const Kept& b) {
        return a.level != b.level ? a.level < b.level : a.order < b.order;
    });
    // The lowered window, then every window of the program that stands above it, in their order.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    bool raising = false;
    for (const Kept& kept : shown) {
        raising = raising || kept.window == lowered.window;
        if (raising && kept.level >= lowered.level)
            xcb_configure_window(connection_, kept.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(connection_);
}

xcb_window_t X11WindowKeeper::topLevelOf(const Kept& kept) const
{
    auto parent = parents_.find(kept.window);
    return parent == parents_.end() ? kept.window : parent->second;
}

bool X11WindowKeeper::loweredBelowAnother(const Kept& kept)
{
    const xcb_window_t topLevel = topLevelOf(kept);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const std::vector<xcb_window_t> stack(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    const auto place = std::find(stack.begin(), stack.end(), topLevel);
    if (place == stack.end())
        return false;
    std::set<xcb_window_t> ours;
    for (const Kept& shown : listKept_())
        ours.insert(topLevelOf(shown));
    std::set<xcb_window_t> below(stack.begin(), place);
    const auto before = below_.find(topLevel);
    bool lowered = false;
    if (before != below_.end()) {
        const std::optional<QRect> area = outerRectangle(connection_, topLevel);
        for (auto window = place + 1; window != stack.end(); ++window) {
            if (!before->second.count(*window) || ours.count(*window) || ofThisProgram(*window))
                continue;
            // Above it now, but showing over none of it (unmapped, input
            // only, or elsewhere, as a window manager's own 1x1 window off
            // the screen): it still counts as below until it shows over it.
            // (Once one lowered it, the rest are judged at the next look.)
            if (!lowered && area && coversPartOf(*window, *area))
                lowered = true;
            else
                below.insert(*window);
        }
    }
    below_[topLevel] = std::move(below);
    if (!lowered)
        raisesInARow_.erase(topLevel);
    return lowered;
}

bool X11WindowKeeper::coversPartOf(xcb_window_t window, const QRect& area) const
{
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool shows = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
        && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    std::free(attributes);
    if (!shows)
        return false;
    const std::optional<QRect> place = outerRectangle(connection_, window);
    return place && place->intersects(area);
}

bool X11WindowKeeper::ofThisProgram(xcb_window_t topLevel) const
{
    // The windows of this connection carry its resource id base; a window
    // manager's frame holds the client's window.
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    auto ownId = [setup](xcb_window_t window) { return (window & ~setup->resource_id_mask) == setup->resource_id_base; };
    if (ownId(topLevel))
        return true;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, topLevel), nullptr);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const bool ours = std::any_of(children, children + xcb_query_tree_children_length(tree), ownId);
    std::free(tree);
    return ours;
}

bool X11WindowKeeper::movedOffScreen(const Kept& kept)
{
    // The user moves a titled window where they like, and the window
    // manager places it anew as it is framed: only the others are judged.
    if (kept.titled)
        return false;
    const std::optional<QRect> place = rootRectangle(connection_, root_, kept.window);
    if (!place)
        return false;
    if (onTheScreens(*place)) {
        lastOnScreen_[kept.window] = place->topLeft();
        return false;
    }
    auto last = lastOnScreen_.find(kept.window);
    if (last == lastOnScreen_.end())
        return false;
    const uint32_t corner[] = { static_cast<uint32_t>(last->second.x()), static_cast<uint32_t>(last->second.y()) };
    xcb_configure_window(connection_, kept.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, corner);
    xcb_flush(connection_);
    return true;
}

uint8_t X11WindowKeeper::mapState(xcb_window_t window) const
{
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const uint8_t state = attributes ? attributes->map_state : XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    return state;
}

void X11WindowKeeper::watchParent(xcb_window_t window, xcb_window_t parent)
{
    if (parent == root_ || parent == XCB_WINDOW_NONE) {
        parents_.erase(window);
        return;
    }
    parents_[window] = parent;
    // The frame's own changes (restacked, moved), beside the events the
    // window manager and others asked for there.
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, parent, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

}
