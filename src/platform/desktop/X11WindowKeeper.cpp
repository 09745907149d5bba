#include "platform/desktop/X11WindowKeeper.h"

#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11Windows.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

namespace lorvane {

namespace {

// How many of the program's own changes are remembered: events come within
// a few turns of their requests.
constexpr size_t kOwnChangesRemembered = 32;
// How often a kept window is raised again over the same windows before the
// keeper leaves the stacking to the window manager.
constexpr int kRaisesInARow = 3;
// ICCCM's WM_STATE value of a minimised window.
constexpr uint32_t kIconicState = 3;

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

}

X11WindowKeeper::X11WindowKeeper(ListKept listKept, Told told)
    : listKept_(std::move(listKept))
    , told_(std::move(told))
    , connection_(x11windows::connection())
{
    if (!connection_)
        return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    wmState_ = x11windows::internAtom("WM_STATE");
    netWmState_ = x11windows::internAtom("_NET_WM_STATE");
    fullScreenState_ = x11windows::internAtom("_NET_WM_STATE_FULLSCREEN");
    aboveState_ = x11windows::internAtom("_NET_WM_STATE_ABOVE");
    qApp->installNativeEventFilter(this);
}

X11WindowKeeper::~X11WindowKeeper()
{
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
    mappingAgain_.clear();
    minimised_.clear();
    if (!keeping_)
        return;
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
        (void)loweredBelowAnother(kept);
        (void)movedOffScreen(kept);
    }
}

void X11WindowKeeper::asOwnChange(const std::function<void()>& change)
{
    if (!connection_) {
        change();
        return;
    }
    const uint32_t first = nextSequence();
    change();
    ownChanges_.emplace_back(first, nextSequence());
    if (ownChanges_.size() > kOwnChangesRemembered)
        ownChanges_.pop_front();
}

uint32_t X11WindowKeeper::nextSequence()
{
    // A request that does nothing: its sequence number marks the place.
    return xcb_no_operation(connection_).sequence;
}

bool X11WindowKeeper::ownRequest(uint16_t sequence) const
{
    // Events carry the low 16 bits of the sequence number of the request
    // that was being processed.
    return std::any_of(ownChanges_.begin(), ownChanges_.end(), [sequence](const std::pair<uint32_t, uint32_t>& change) {
        return static_cast<uint16_t>(sequence - static_cast<uint16_t>(change.first))
            <= static_cast<uint16_t>(change.second - change.first);
    });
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

bool X11WindowKeeper::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    const xcb_generic_event_t* event = x11Event(type, message);
    if (!keeping_ || !event)
        return false;
    // Another client may send any event: a sent one only makes the keeper
    // look at the server's state.
    const bool sent = (event->response_type & 0x80) != 0;
    switch (x11EventType(*event)) {
    case XCB_UNMAP_NOTIFY: {
        const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (!sent && unmap->event == unmap->window)
            unmapped(unmap->window, unmap->sequence);
        break;
    }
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
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (!sent && property->atom == wmState_ && property->state == XCB_PROPERTY_NEW_VALUE && kept(property->window))
            minimised_.insert(property->window);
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

void X11WindowKeeper::unmapped(xcb_window_t window, uint16_t sequence)
{
    if (std::optional<Kept> ours = kept(window)) {
        if (ownRequest(sequence))
            return;
        // The window manager minimised it: the window system's own handling
        // of a minimise shows a window that may not be minimised again.
        if (minimised(window))
            return;
        mapAgain(*ours);
        told_(window, Change::Unmapped);
        return;
    }
    // A frame around a kept window: the window stays mapped inside it, not shown.
    // A minimise unmaps the window inside the frame too (checked below); the
    // mark heard since its last map is no sign here, as the window manager
    // also writes it when it shows the window: what counts is the mark now.
    std::optional<Kept> inside = keptInFrame(window);
    if (!inside || ownRequest(sequence) || iconic(inside->window))
        return;
    if (mapState(inside->window) != XCB_MAP_STATE_UNVIEWABLE)
        return;
    takeOutToRoot(*inside);
    told_(inside->window, Change::Unmapped);
}

void X11WindowKeeper::reparented(xcb_window_t window, xcb_window_t parent)
{
    std::optional<Kept> ours = kept(window);
    if (!ours)
        return;
    watchParent(window, parent);
    below_.clear();
    const uint8_t state = mapState(window);
    if (parent == root_) {
        if (state != XCB_MAP_STATE_UNMAPPED)
            return;
        // The window manager let go of the window after it was asked to map it.
        if (mappingAgain_.count(window)) {
            mapAgain(*ours);
            return;
        }
        // The window manager let go of a window it never minimised (another
        // client unmapped it after writing WM_STATE itself): withdrawn.
        minimised_.erase(window);
        mapAgain(*ours);
        told_(window, Change::Unmapped);
        return;
    }
    // Put into a window that is not shown (not a frame the window manager shows).
    if (state == XCB_MAP_STATE_UNVIEWABLE && !minimised(window)) {
        takeOutToRoot(*ours);
        told_(window, Change::Unmapped);
    }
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
    std::optional<Kept> ours = kept(window);
    if (!ours)
        return;
    mappingAgain_.erase(window);
    minimised_.erase(window);
    (void)loweredBelowAnother(*ours);
    (void)movedOffScreen(*ours);
}

void X11WindowKeeper::configured(xcb_window_t window, bool sentByClient)
{
    std::optional<Kept> ours = kept(window);
    if (!ours)
        ours = keptInFrame(window);
    if (!ours || mapState(ours->window) != XCB_MAP_STATE_VIEWABLE)
        return;
    if (movedOffScreen(*ours))
        told_(ours->window, Change::MovedOffScreen);
    // A restacking is told by the server, never by a client.
    if (!sentByClient && window == topLevelOf(*ours) && loweredBelowAnother(*ours) && raiseAgainOnce(*ours))
        told_(ours->window, Change::Lowered);
}

void X11WindowKeeper::mapAgain(const Kept& kept)
{
    // A window manager that let go of the window deleted its state: full
    // screen and above the others are asked for again, with what else the
    // window states.
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_,
        xcb_get_property(connection_, 0, kept.window, netWmState_, XCB_ATOM_ATOM, 0, 32), nullptr);
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    auto ask = [&](bool wanted, xcb_atom_t state) {
        if (wanted && state != XCB_ATOM_NONE && std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    };
    ask(kept.fullScreen, fullScreenState_);
    ask(kept.level > 0, aboveState_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, kept.window, netWmState_, XCB_ATOM_ATOM, 32,
        static_cast<uint32_t>(states.size()), states.data());
    xcb_map_window(connection_, kept.window);
    xcb_flush(connection_);
    mappingAgain_.insert(kept.window);
}

void X11WindowKeeper::takeOutToRoot(const Kept& kept)
{
    const std::optional<QRect> place = rootRectangle(connection_, root_, kept.window);
    const QPoint corner = place ? place->topLeft() : QPoint();
    // A mapped window is mapped again by the server once reparented.
    asOwnChange([&] { xcb_reparent_window(connection_, kept.window, root_, static_cast<int16_t>(corner.x()),
                          static_cast<int16_t>(corner.y())); });
    xcb_flush(connection_);
    mappingAgain_.insert(kept.window);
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
    const auto before = below_.find(topLevel);
    bool lowered = false;
    if (before != below_.end()) {
        for (auto window = place + 1; window != stack.end() && !lowered; ++window) {
            if (!before->second.count(*window) || ours.count(*window) || ofThisProgram(*window))
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, *window), nullptr);
            lowered = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            std::free(attributes);
        }
    }
    below_[topLevel] = std::set<xcb_window_t>(stack.begin(), place);
    if (!lowered)
        raisesInARow_.erase(topLevel);
    return lowered;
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

bool X11WindowKeeper::minimised(xcb_window_t window) const
{
    // The window manager marks a window minimised before it unmaps it (and
    // with it the windows transient for it, or those it is transient for).
    // When the unmap is heard, the program may have shown one of them again
    // already (the toolkit heard of the minimise first), and the window
    // manager shown the others with it and marked them normal again: what
    // counts is the mark heard before the unmap, whatever it reads now.
    return minimised_.count(window) || iconic(window);
}

bool X11WindowKeeper::iconic(xcb_window_t window) const
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, wmState_, wmState_, 0, 2), nullptr);
    const bool minimised = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4
        && *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == kIconicState;
    std::free(reply);
    return minimised;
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
    // The frame's own changes (unmapped, restacked, moved), beside the
    // events the window manager and others asked for there.
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, parent, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

}
