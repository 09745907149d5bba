#include "platform/desktop/X11Connection.h"

#include "platform/desktop/X11DisplayClients.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace lorvane {

X11Connection::X11Connection()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* toolkit = x11 ? x11->connection() : nullptr;
    if (!toolkit)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(toolkit)).data;
    root = screen->root;
    screenWidth = screen->width_in_pixels;
    screenHeight = screen->height_in_pixels;
    resourceExtension = x11::resourceExtensionAnswers(toolkit);
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(toolkit, &ewmh);
    if (!xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr))
        return;
    ewmhReady_ = true;
    connection = toolkit;
    wmChangeState = atom("WM_CHANGE_STATE");
    wmState = atom("WM_STATE");
}

X11Connection::~X11Connection()
{
    if (ewmhReady_)
        xcb_ewmh_connection_wipe(&ewmh);
}

xcb_atom_t X11Connection::atom(const char* name) const
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

void X11Connection::watchEvents(xcb_window_t window, uint32_t mask, bool keepMask) const
{
    if (keepMask) {
        xcb_get_window_attributes_reply_t* attributes
            = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        if (attributes) {
            mask |= attributes->your_event_mask;
            std::free(attributes);
        }
    }
    // Checked: a window may be gone already, which is no error of ours.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask));
    std::free(error);
}

std::vector<int32_t> X11Connection::clientProcesses(const std::vector<xcb_window_t>& windows) const
{
    if (!resourceExtension)
        return std::vector<int32_t>(windows.size(), 0);
    return x11::windowClientProcesses(connection, windows);
}

std::vector<int32_t> X11Connection::windowProcesses(const std::vector<xcb_window_t>& windows)
{
    if (resourceExtension)
        return clientProcesses(windows);
    std::vector<int32_t> pids;
    for (xcb_window_t window : windows) {
        uint32_t pid = 0;
        pids.push_back(xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr)
                ? static_cast<int32_t>(pid)
                : 0);
    }
    return pids;
}

std::string X11Connection::stringProperty(xcb_get_property_cookie_t cookie) const
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
        static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

ClientWindow X11Connection::describe(xcb_window_t id)
{
    ClientWindow window;
    window.id = id;
    // Every question asked before the first answer is read: one round trip.
    const xcb_get_property_cookie_t pidCookie = xcb_ewmh_get_wm_pid(&ewmh, id);
    const xcb_get_property_cookie_t nameCookie = xcb_ewmh_get_wm_name(&ewmh, id);
    const xcb_get_property_cookie_t plainNameCookie
        = xcb_get_property(connection, 0, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024);
    const xcb_get_property_cookie_t classCookie
        = xcb_get_property(connection, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
    const xcb_get_property_cookie_t stateCookie = xcb_ewmh_get_wm_state(&ewmh, id);
    const xcb_get_property_cookie_t typeCookie = xcb_ewmh_get_wm_window_type(&ewmh, id);
    uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh, pidCookie, &pid, nullptr))
        window.pid = static_cast<int32_t>(pid);
    xcb_ewmh_get_utf8_strings_reply_t name;
    const bool named = xcb_ewmh_get_wm_name_reply(&ewmh, nameCookie, &name, nullptr);
    const std::string plainName = stringProperty(plainNameCookie);
    if (named) {
        window.title.assign(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    } else {
        window.title = plainName;
    }
    // WM_CLASS is "instance\0class\0".
    const std::string wmClass = stringProperty(classCookie);
    const size_t separator = wmClass.find('\0');
    if (separator != std::string::npos)
        window.wmClass = std::string(wmClass.c_str() + separator + 1);
    xcb_ewmh_get_atoms_reply_t states;
    if (xcb_ewmh_get_wm_state_reply(&ewmh, stateCookie, &states, nullptr)) {
        for (uint32_t i = 0; i < states.atoms_len; ++i) {
            window.hidden = window.hidden || states.atoms[i] == ewmh._NET_WM_STATE_HIDDEN;
            window.above = window.above || states.atoms[i] == ewmh._NET_WM_STATE_ABOVE;
        }
        xcb_ewmh_get_atoms_reply_wipe(&states);
    }
    xcb_ewmh_get_atoms_reply_t types;
    if (xcb_ewmh_get_wm_window_type_reply(&ewmh, typeCookie, &types, nullptr)) {
        // The first type the window names that this program knows.
        for (uint32_t i = 0; i < types.atoms_len && window.kind == WindowKind::Ordinary; ++i)
            window.kind = kindOfType(types.atoms[i]);
        xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    return window;
}

WindowKind X11Connection::kindOfType(xcb_atom_t type) const
{
    if (type == ewmh._NET_WM_WINDOW_TYPE_DOCK)
        return WindowKind::Panel;
    if (type == ewmh._NET_WM_WINDOW_TYPE_NOTIFICATION)
        return WindowKind::Notification;
    if (type == ewmh._NET_WM_WINDOW_TYPE_MENU || type == ewmh._NET_WM_WINDOW_TYPE_DROPDOWN_MENU
        || type == ewmh._NET_WM_WINDOW_TYPE_POPUP_MENU || type == ewmh._NET_WM_WINDOW_TYPE_TOOLTIP
        || type == ewmh._NET_WM_WINDOW_TYPE_COMBO)
        return WindowKind::Menu;
    return WindowKind::Ordinary;
}

bool X11Connection::exists(xcb_window_t window) const
{
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool found = attributes != nullptr;
    std::free(attributes);
    return found;
}

bool X11Connection::onTheScreen(const xcb_get_geometry_reply_t& geometry) const
{
    const int32_t right = geometry.x + geometry.width + 2 * geometry.border_width;
    const int32_t bottom = geometry.y + geometry.height + 2 * geometry.border_width;
    return geometry.x < screenWidth && geometry.y < screenHeight && right > 0 && bottom > 0;
}

}
