#pragma once

// Internal to platform/desktop: the X events the toolkit hands to a native
// event filter (QAbstractNativeEventFilter) on X11.

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdint>

namespace lorvane {

// The X event of a native event filter's message, or nullptr for a message of
// another kind.
inline const xcb_generic_event_t* x11Event(const QByteArray& type, void* message)
{
    return type == "xcb_generic_event_t" ? static_cast<const xcb_generic_event_t*>(message) : nullptr;
}

// An X event's type, whether the server or another client sent it.
inline uint8_t x11EventType(const xcb_generic_event_t& event)
{
    return event.response_type & 0x7f;
}

// The message as an X event of `responseType` (XCB_PROPERTY_NOTIFY with
// xcb_property_notify_event_t, ...), or nullptr.
template <typename Event>
const Event* x11EventAs(const QByteArray& type, void* message, uint8_t responseType)
{
    const xcb_generic_event_t* event = x11Event(type, message);
    return event && x11EventType(*event) == responseType ? reinterpret_cast<const Event*>(event) : nullptr;
}

}
