#include "platform/desktop/X11Windows.h"

#include "platform/ui/Input.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace lorvane::x11windows {

xcb_connection_t* connection()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(std::string_view name)
{
    xcb_connection_t* x11 = connection();
    if (!x11)
        return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        x11, xcb_intern_atom(x11, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

xcb_window_t windowOf(QWidget& widget)
{
    widget.winId();
    return static_cast<xcb_window_t>(widget.windowHandle()->winId());
}

// Qt's own request carries the time of the last event Qt saw, which a window
// manager preventing focus stealing may find older than the last use of the
// window that has the focus (one of the program's own, transient for this
// one) and refuse.
bool windowManagerRuns()
{
    xcb_connection_t* x11 = connection();
    static const xcb_atom_t selection = internAtom("WM_S0");
    if (!x11 || selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(x11, xcb_get_selection_owner(x11, selection), nullptr);
    const bool runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return runs;
}

void askToActivate(QWidget& widget)
{
    xcb_connection_t* x11 = connection();
    if (!x11 || !widget.isVisible())
        return;
    // Without a window manager nobody answers the request (its supported
    // list may outlive it on the root window): the program gives the window
    // the input focus itself.
    if (!windowManagerRuns()) {
        xcb_set_input_focus(x11, XCB_INPUT_FOCUS_PARENT, windowOf(widget), XCB_CURRENT_TIME);
        xcb_flush(x11);
        return;
    }
    static const xcb_atom_t activeWindow = internAtom("_NET_ACTIVE_WINDOW");
    if (activeWindow == XCB_ATOM_NONE)
        return;
    // Asking again for the active window would only have the window
    // manager raise it over the program's windows of higher levels.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root;
    xcb_get_property_reply_t* active = xcb_get_property_reply(
        x11, xcb_get_property(x11, 0, root, activeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool already = active && xcb_get_property_value_length(active) == 4
        && *static_cast<const xcb_window_t*>(xcb_get_property_value(active)) == windowOf(widget);
    std::free(active);
    if (already)
        return;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windowOf(widget);
    message.type = activeWindow;
    message.data.data32[0] = 1; // from an application
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x11, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    xcb_flush(x11);
}

void writeRole(xcb_window_t window, const std::string& role)
{
    xcb_connection_t* x11 = connection();
    static const xcb_atom_t roleAtom = internAtom("WM_WINDOW_ROLE");
    if (!x11 || roleAtom == XCB_ATOM_NONE)
        return;
    xcb_change_property(x11, XCB_PROP_MODE_REPLACE, window, roleAtom, XCB_ATOM_STRING, 8,
        static_cast<uint32_t>(role.size()), role.data());
}

std::optional<QMargins> frameExtents(xcb_window_t window)
{
    xcb_connection_t* x11 = connection();
    static const xcb_atom_t extentsAtom = internAtom("_NET_FRAME_EXTENTS");
    if (!x11 || extentsAtom == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x11, xcb_get_property(x11, 0, window, extentsAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<QMargins> extents;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        extents = QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]), static_cast<int>(value[1]),
            static_cast<int>(value[3]));
    }
    std::free(reply);
    return extents;
}

uint32_t pointerButtons()
{
    xcb_connection_t* x11 = connection();
    if (!x11)
        return QGuiApplication::mouseButtons() & Qt::LeftButton ? kLeftMouseButton : 0;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(x11, xcb_query_pointer(x11, root), nullptr);
    if (!reply)
        return 0;
    const bool left = reply->mask & XCB_BUTTON_MASK_1;
    std::free(reply);
    return left ? kLeftMouseButton : 0;
}

void hearRootEvents(uint32_t mask)
{
    xcb_connection_t* x11 = connection();
    if (!x11)
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root;
    if (xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(x11, xcb_get_window_attributes(x11, root), nullptr)) {
        mask |= attributes->your_event_mask;
        std::free(attributes);
    }
    xcb_change_window_attributes(x11, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x11);
}

void setTransientFor(xcb_window_t window, xcb_window_t parent)
{
    xcb_connection_t* x11 = connection();
    if (!x11)
        return;
    if (parent)
        xcb_change_property(x11, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &parent);
    else
        xcb_delete_property(x11, window, XCB_ATOM_WM_TRANSIENT_FOR);
}

}
