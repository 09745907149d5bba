#include "platform/desktop/X11WindowEvents.h"

#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11Windows.h"

#include <QCoreApplication>

namespace lorvane {

X11WindowEvents::X11WindowEvents(Listener listener)
    : listener_(std::move(listener))
    , frameExtentsAtom_(x11windows::internAtom("_NET_FRAME_EXTENTS"))
{
    qApp->installNativeEventFilter(this);
}

X11WindowEvents::~X11WindowEvents()
{
    qApp->removeNativeEventFilter(this);
}

bool X11WindowEvents::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (const auto* property = x11EventAs<xcb_property_notify_event_t>(type, message, XCB_PROPERTY_NOTIFY)) {
        if (property->atom == frameExtentsAtom_ && property->atom != XCB_ATOM_NONE)
            listener_.frameExtentsChanged(property->window);
        return false;
    }
    const xcb_generic_event_t* event = x11Event(type, message);
    if (event && (x11EventType(*event) == XCB_KEY_PRESS || x11EventType(*event) == XCB_KEY_RELEASE)) {
        // The toolkit hands a key to the window the event names when it
        // knows no focused window: the one given the focus a moment ago was
        // never made known to it (below).
        auto* key = static_cast<xcb_key_press_event_t*>(message);
        const xcb_window_t taker = listener_.keysGoTo(key->event);
        if (taker == XCB_NONE)
            return true;
        key->event = taker;
        return false;
    }
    if (const auto* focus = x11EventAs<xcb_focus_in_event_t>(type, message, XCB_FOCUS_IN)) {
        const bool moved = focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
        if (!moved || focus->detail > XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL)
            return false;
        const xcb_window_t taker = listener_.keysGoTo(focus->event);
        if (taker != XCB_NONE && taker != focus->event) {
            xcb_connection_t* x11 = x11windows::connection();
            xcb_set_input_focus(x11, XCB_INPUT_FOCUS_PARENT, taker, XCB_CURRENT_TIME);
            xcb_flush(x11);
            return true;
        }
        listener_.focusArrived(focus->event);
    }
    return false;
}

}
