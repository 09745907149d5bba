#include "platform/desktop/X11WindowHolder.h"

#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11Windows.h"

#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>

namespace lorvane {

namespace {

// ICCCM's WM_STATE value of a minimised window.
constexpr uint32_t kIconicState = 3;
// _NET_WM_WINDOW_OPACITY of an opaque window, and one of the 255 steps the
// toolkit writes it in.
constexpr uint32_t kOpaque = 0xffffffff;
constexpr uint32_t kOpacityStep = kOpaque / 255;

}

X11WindowHolder::X11WindowHolder(Told told)
    : told_(std::move(told))
{
    xcb_connection_t* toolkit = x11windows::connection();
    if (!toolkit)
        return;
    // Atoms and the extension's events are the server's: the same on every connection.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(toolkit)).data->root;
    wmState_ = x11windows::internAtom("WM_STATE");
    netWmState_ = x11windows::internAtom("_NET_WM_STATE");
    fullScreenState_ = x11windows::internAtom("_NET_WM_STATE_FULLSCREEN");
    aboveState_ = x11windows::internAtom("_NET_WM_STATE_ABOVE");
    hiddenState_ = x11windows::internAtom("_NET_WM_STATE_HIDDEN");
    opacity_ = x11windows::internAtom("_NET_WM_WINDOW_OPACITY");
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(toolkit, &xcb_shape_id);
    if (shape && shape->present)
        shapeEvent_ = shape->first_event;
    if (thread_.start([this](const xcb_generic_event_t& heard) { event(heard); }, 0, [this] { take(); }))
        connection_ = thread_.connection();
}

X11WindowHolder::~X11WindowHolder() = default;

void X11WindowHolder::hold(std::vector<Held> windows, std::set<xcb_window_t> released)
{
    {
        std::lock_guard lock(mutex_);
        given_ = std::move(windows);
        released_.insert(released.begin(), released.end());
    }
    thread_.wake();
}

void X11WindowHolder::pause()
{
    std::lock_guard lock(mutex_);
    paused_ = true;
    // What was wanted before the change is not what is wanted after it.
    given_.reset();
}

void X11WindowHolder::take()
{
    // Held while judging and undoing: a pause waits until the requests made
    // reached the X server, before the program's own change.
    std::lock_guard lock(mutex_);
    if (!given_)
        return;
    std::vector<Held> given = std::move(*given_);
    given_.reset();
    paused_ = false;
    held_.clear();
    for (const Held& held : given)
        held_[held.window] = held;
    std::erase_if(frames_, [&](const auto& entry) { return !held_.count(entry.first); });
    std::erase_if(mappingAgain_, [&](xcb_window_t window) { return !held_.count(window); });
    std::erase_if(seenShown_, [&](xcb_window_t window) { return !held_.count(window); });
    std::erase_if(places_, [&](const auto& entry) { return !held_.count(entry.first); });
    // The windows made anew show: their stand-ins go.
    for (xcb_window_t gone : released_) {
        if (auto standIn = standIns_.find(gone); standIn != standIns_.end()) {
            xcb_destroy_window(connection_, standIn->second);
            standIns_.erase(standIn);
        }
    }
    released_.clear();
    for (const auto& [window, held] : held_) {
        watch(window);
        look(held, /*again=*/true);
        judgeQueuedEvents();
    }
    xcb_flush(connection_);
}

void X11WindowHolder::judgeQueuedEvents()
{
    while (xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection_)) {
        judge(*queued);
        std::free(queued);
    }
}

const X11WindowHolder::Held* X11WindowHolder::heldAt(xcb_window_t window) const
{
    if (auto found = held_.find(window); found != held_.end())
        return &found->second;
    for (const auto& [held, frame] : frames_) {
        if (frame == window)
            return &held_.at(held);
    }
    return nullptr;
}

void X11WindowHolder::event(const xcb_generic_event_t& heard)
{
    std::lock_guard lock(mutex_);
    judge(heard);
}

void X11WindowHolder::judge(const xcb_generic_event_t& heard)
{
    const uint8_t kind = x11EventType(heard);
    // A stand-in stays over every other window until it goes, whatever
    // anybody raises meanwhile.
    if (kind == XCB_VISIBILITY_NOTIFY) {
        const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(&heard);
        const bool standing = std::any_of(standIns_.begin(), standIns_.end(),
            [&](const auto& entry) { return entry.second == visibility->window; });
        if (standing && visibility->state != XCB_VISIBILITY_UNOBSCURED) {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(connection_, visibility->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_flush(connection_);
        }
        return;
    }
    // The program is changing its windows: what it wants is given after.
    if (paused_)
        return;
    xcb_window_t window = XCB_NONE;
    // What the event tells for certain is undone before anything is asked:
    // a shape taken away, a window mapped again (the look then sees to the rest).
    if (shapeEvent_ && kind == shapeEvent_ + XCB_SHAPE_NOTIFY) {
        const auto* shape = reinterpret_cast<const xcb_shape_notify_event_t*>(&heard);
        window = shape->affected_window;
        if (shape->shaped && heldAt(window)) {
            xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, shape->shape_kind, window, 0, 0, XCB_PIXMAP_NONE);
            xcb_flush(connection_);
        }
    } else {
        switch (kind) {
        case XCB_UNMAP_NOTIFY: {
            const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(&heard);
            window = unmap->event;
            if (auto held = held_.find(unmap->window); held != held_.end() && !held->second.mayMinimise) {
                xcb_map_window(connection_, unmap->window);
                xcb_flush(connection_);
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t*>(&heard)->event;
            break;
        case XCB_REPARENT_NOTIFY:
            window = reinterpret_cast<const xcb_reparent_notify_event_t*>(&heard)->event;
            break;
        case XCB_DESTROY_NOTIFY: {
            const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(&heard);
            // Its number may be given to another window.
            watched_.erase(destroy->window);
            window = destroy->event;
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(&heard);
            if (property->atom == opacity_ || property->atom == wmState_)
                window = property->window;
            break;
        }
        default:
            break;
        }
    }
    if (const Held* held = heldAt(window)) {
        look(*held, /*again=*/false);
        xcb_flush(connection_);
    }
}

// What is asked of a window (the held one, or its frame) before any answer
// is read: one round trip for all of them.
struct X11WindowHolder::Questions {
    xcb_get_geometry_cookie_t geometry;
    xcb_shape_get_rectangles_cookie_t bounding;
    xcb_shape_get_rectangles_cookie_t input;
    xcb_get_property_cookie_t opacity;
};

X11WindowHolder::Questions X11WindowHolder::ask(xcb_window_t window) const
{
    return { xcb_get_geometry(connection_, window), xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_BOUNDING),
        xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_INPUT),
        xcb_get_property(connection_, 0, window, opacity_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1) };
}

void X11WindowHolder::look(const Held& held, bool again)
{
    const xcb_window_t window = held.window;
    const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(connection_, window);
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(connection_, window);
    const xcb_get_property_cookie_t stateCookie = xcb_get_property(connection_, 0, window, wmState_, wmState_, 0, 2);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(connection_, attributesCookie, nullptr);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, treeCookie, nullptr);
    xcb_get_property_reply_t* state = xcb_get_property_reply(connection_, stateCookie, nullptr);
    const xcb_window_t parent = tree ? tree->parent : root_;
    const bool minimised = state && state->format == 32 && xcb_get_property_value_length(state) >= 4
        && *static_cast<const uint32_t*>(xcb_get_property_value(state)) == kIconicState;
    std::free(tree);
    std::free(state);
    // A window not shown yet is held from the moment it shows.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
        seenShown_.insert(window);
    const bool wasShown = held.shownBefore || seenShown_.count(window) != 0;
    if (!attributes && !wasShown)
        return;
    if (!attributes) {
        if (gone_.insert(window).second) {
            standIn(window);
            told_(window, Change::Destroyed);
        }
        return;
    }
    const bool framed = parent != root_;
    if (framed) {
        frames_[window] = parent;
        watch(parent);
    } else {
        frames_.erase(window);
    }
    const Questions own = ask(window);
    const std::optional<Questions> frame = framed ? std::optional(ask(parent)) : std::nullopt;
    const xcb_translate_coordinates_cookie_t placeCookie = xcb_translate_coordinates(connection_, window, root_, 0, 0);
    if (held.background && painted_.insert(window).second) {
        if (std::optional<uint32_t> background = pixel(attributes->visual, *held.background))
            xcb_change_window_attributes(connection_, window, XCB_CW_BACK_PIXEL, &*background);
    }
    const bool isShown = !wasShown || shown(held, *attributes, minimised, again);
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    bool isWhole = true;
    bool isOpaque = true;
    std::optional<xcb_rectangle_t> place;
    for (const auto& [questions, target] : { std::pair(std::optional(own), window), std::pair(frame, parent) }) {
        if (!questions)
            continue;
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection_, questions->geometry, nullptr);
        if (geometry && target == window)
            place = xcb_rectangle_t { 0, 0, geometry->width, geometry->height };
        isWhole = whole(target, geometry, *questions) && isWhole;
        isOpaque = opaque(target, questions->opacity, held.opacity) && isOpaque;
        std::free(geometry);
    }
    xcb_translate_coordinates_reply_t* corner = xcb_translate_coordinates_reply(connection_, placeCookie, nullptr);
    if (corner && place && viewable)
        places_[window] = { corner->dst_x, corner->dst_y, place->width, place->height };
    std::free(corner);
    if (!isShown)
        told_(window, Change::Unmapped);
    if (!isWhole)
        told_(window, Change::Reshaped);
    if (!isOpaque)
        told_(window, Change::MadeTransparent);
}

bool X11WindowHolder::shown(
    const Held& held, const xcb_get_window_attributes_reply_t& attributes, bool minimised, bool again)
{
    const xcb_window_t window = held.window;
    if (attributes.map_state == XCB_MAP_STATE_VIEWABLE) {
        mappingAgain_.erase(window);
        return true;
    }
    if (held.mayMinimise && minimised)
        return true;
    // Mapped again already: asked again (a window manager that let go of it
    // meanwhile maps it when asked), not told again.
    const bool waiting = mappingAgain_.count(window) != 0;
    if (attributes.map_state == XCB_MAP_STATE_UNMAPPED) {
        mapAgain(held);
        return waiting;
    }
    // Mapped in a window that is not shown: taken out to the root window,
    // where the X server maps it again (and the window manager, which let go
    // of it, frames it anew when it asks to be mapped).
    if (waiting && !again)
        return true;
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    const int16_t x = place ? place->dst_x : 0;
    const int16_t y = place ? place->dst_y : 0;
    std::free(place);
    xcb_reparent_window(connection_, window, root_, x, y);
    mappingAgain_.insert(window);
    return waiting;
}

bool X11WindowHolder::whole(xcb_window_t window, const xcb_get_geometry_reply_t* geometry, const Questions& questions)
{
    bool isWhole = true;
    for (const auto& [cookie, kind] : { std::pair(questions.bounding, XCB_SHAPE_SK_BOUNDING),
             std::pair(questions.input, XCB_SHAPE_SK_INPUT) }) {
        xcb_shape_get_rectangles_reply_t* shape = xcb_shape_get_rectangles_reply(connection_, cookie, nullptr);
        if (!shape || !geometry || !shapeEvent_) {
            std::free(shape);
            continue;
        }
        // Without a shape the server answers the window's whole rectangle.
        const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(shape);
        const bool covers = std::any_of(rectangles, rectangles + xcb_shape_get_rectangles_rectangles_length(shape),
            [&](const xcb_rectangle_t& part) {
                return part.x <= 0 && part.y <= 0 && part.x + part.width >= geometry->width
                    && part.y + part.height >= geometry->height;
            });
        std::free(shape);
        if (covers)
            continue;
        isWhole = false;
        xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_PIXMAP_NONE);
    }
    return isWhole;
}

bool X11WindowHolder::opaque(xcb_window_t window, xcb_get_property_cookie_t cookie, uint32_t wanted)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    const bool written = reply && reply->type != XCB_NONE;
    const bool below = written
        && (reply->format != 32 || xcb_get_property_value_length(reply) < 4
            || uint64_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply))) + kOpacityStep < wanted);
    std::free(reply);
    if (!below)
        return true;
    if (wanted == kOpaque)
        xcb_delete_property(connection_, window, opacity_);
    else
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, opacity_, XCB_ATOM_CARDINAL, 32, 1, &wanted);
    return false;
}

void X11WindowHolder::mapAgain(const Held& held)
{
    // A window manager that let go of the window deleted its state: full
    // screen and above the others are asked for again, with what else the
    // window states. A window shown again is not hidden: a minimise's state
    // read here may already be stale (the window manager can show the
    // window meanwhile, as with a minimised parent shown again) and, written
    // back, would stay.
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_,
        xcb_get_property(connection_, 0, held.window, netWmState_, XCB_ATOM_ATOM, 0, 32), nullptr);
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    std::erase(states, hiddenState_);
    auto ask = [&](bool wanted, xcb_atom_t state) {
        if (wanted && state != XCB_ATOM_NONE && std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    };
    ask(held.fullScreen, fullScreenState_);
    ask(held.above, aboveState_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, held.window, netWmState_, XCB_ATOM_ATOM, 32,
        static_cast<uint32_t>(states.size()), states.data());
    xcb_map_window(connection_, held.window);
    mappingAgain_.insert(held.window);
}

std::optional<uint32_t> X11WindowHolder::pixel(xcb_visualid_t visual, uint32_t colour) const
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth)) {
        for (xcb_visualtype_iterator_t type = xcb_depth_visuals_iterator(depth.data); type.rem;
             xcb_visualtype_next(&type)) {
            const xcb_visualtype_t& found = *type.data;
            if (found.visual_id != visual || found._class != XCB_VISUAL_CLASS_TRUE_COLOR || depth.data->depth != 24)
                continue;
            // Each of red, green and blue scaled into its mask.
            auto part = [](uint32_t value, uint32_t mask) {
                uint32_t shift = 0;
                while (mask && !(mask & 1)) {
                    mask >>= 1;
                    ++shift;
                }
                return (value * mask / 255) << shift;
            };
            return part((colour >> 16) & 0xff, found.red_mask) | part((colour >> 8) & 0xff, found.green_mask)
                | part(colour & 0xff, found.blue_mask);
        }
    }
    return std::nullopt;
}

void X11WindowHolder::standIn(xcb_window_t gone)
{
    auto place = places_.find(gone);
    auto held = held_.find(gone);
    if (place == places_.end() || held == held_.end() || standIns_.count(gone))
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const std::optional<uint32_t> background
        = pixel(screen->root_visual, held->second.background.value_or(0));
    const xcb_window_t standIn = xcb_generate_id(connection_);
    // Over everything (override-redirect, mapped last, raised again when
    // covered), of the window's colour.
    const uint32_t values[] = { background.value_or(screen->black_pixel), 1, XCB_EVENT_MASK_VISIBILITY_CHANGE };
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, standIn, root_, place->second.x, place->second.y,
        place->second.width, place->second.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, standIn);
    standIns_[gone] = standIn;
}

void X11WindowHolder::watch(xcb_window_t window)
{
    if (!watched_.insert(window).second)
        return;
    // This connection's own events of the window: its structure, its
    // properties and its shape.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    if (shapeEvent_)
        xcb_shape_select_input(connection_, window, 1);
}

}
