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
    if (event && (x11EventType(*event) == XCB_KEY_PRESS || x11EventType(*event) == XCB_KEY_RELEASE))
        return listener_.refusesKeys(reinterpret_cast<const xcb_key_press_event_t*>(event)->event);
    if (const auto* focus = x11EventAs<xcb_focus_in_event_t>(type, message, XCB_FOCUS_IN)) {
        const bool moved = focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
        if (moved && focus->detail <= XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL)
            listener_.focusArrived(focus->event);
    }
    return false;
}

}
