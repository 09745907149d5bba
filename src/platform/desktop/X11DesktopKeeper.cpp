#include "platform/desktop/X11DesktopKeeper.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/X11Events.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lorvane {

namespace {

// _NET_WM_DESKTOP of a window on every desktop.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

}

class X11DesktopKeeper::Impl final : public QAbstractNativeEventFilter {
public:
    Impl()
    {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &ewmh);
        if (!xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr)) {
            connection = nullptr;
            return;
        }
        qApp->installNativeEventFilter(this);
    }

    ~Impl() override
    {
        if (!connection)
            return;
        setKeeping(false);
        qApp->removeNativeEventFilter(this);
        xcb_ewmh_connection_wipe(&ewmh);
    }

    std::optional<uint32_t> currentDesktop()
    {
        uint32_t desktop = 0;
        if (!xcb_ewmh_get_current_desktop_reply(&ewmh, xcb_ewmh_get_current_desktop(&ewmh, 0), &desktop, nullptr))
            return std::nullopt;
        return desktop;
    }

    void setKeeping(bool keep)
    {
        if (!connection || keep == keepingNow)
            return;
        if (keep) {
            // A desktop asked back and not yet shown is the program's.
            std::optional<uint32_t> current = currentDesktop();
            if (!askedBack && !current)
                return;
            home = askedBack ? *askedBack : *current;
            keepingNow = true;
            watchRoot();
            for (QWindow* window : QGuiApplication::topLevelWindows())
                placeOnDesktop(*window, kAllDesktops);
        } else {
            keepingNow = false;
            for (QWindow* window : QGuiApplication::topLevelWindows())
                placeOnDesktop(*window, home);
        }
        xcb_flush(connection);
    }

    void watchRoot()
    {
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_get_window_attributes_reply_t* attributes
            = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
        if (attributes) {
            mask |= attributes->your_event_mask;
            std::free(attributes);
        }
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    }

    // Asks the window manager to show a shown window of the program on the
    // desktop (a window not shown yet is placed when it shows).
    void placeOnDesktop(QWindow& window, uint32_t desktop)
    {
        if (!window.isVisible() || !window.handle())
            return;
        xcb_ewmh_request_change_wm_desktop(
            &ewmh, 0, static_cast<xcb_window_t>(window.winId()), desktop, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    }

    bool ownTopLevel(xcb_window_t id)
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->handle() && static_cast<xcb_window_t>(window->winId()) == id)
                return true;
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        const xcb_generic_event_t* event = x11Event(eventType, message);
        if (!event)
            return false;
        const uint8_t type = x11EventType(*event);
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->window == root && property->atom == ewmh._NET_CURRENT_DESKTOP)
                desktopChanged();
        } else if (type == XCB_MAP_NOTIFY && keepingNow) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->window == map->event && ownTopLevel(map->window)) {
                xcb_ewmh_request_change_wm_desktop(
                    &ewmh, 0, map->window, kAllDesktops, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
                xcb_flush(connection);
            }
        }
        // Qt and the workspace read these too.
        return false;
    }

    void desktopChanged()
    {
        std::optional<uint32_t> current = currentDesktop();
        if (!current)
            return;
        if (askedBack && *current == *askedBack)
            askedBack.reset();
        if (!keepingNow || *current == home)
            return;
        desktoplog::log("The desktop was switched to " + std::to_string(*current) + " while other programs are kept "
            "away: desktop " + std::to_string(home) + " is brought back");
        askedBack = home;
        xcb_ewmh_request_change_current_desktop(&ewmh, 0, home, XCB_CURRENT_TIME);
        xcb_flush(connection);
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_ewmh_connection_t ewmh {};
    bool keepingNow = false;
    uint32_t home = 0;
    std::optional<uint32_t> askedBack;
};

X11DesktopKeeper::X11DesktopKeeper()
    : impl_(std::make_unique<Impl>())
{
}

X11DesktopKeeper::~X11DesktopKeeper() = default;

void X11DesktopKeeper::setKeeping(bool keeping) { impl_->setKeeping(keeping); }

bool X11DesktopKeeper::keeping() const { return impl_->keepingNow; }

}
