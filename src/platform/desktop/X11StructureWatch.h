#pragma once

// Internal to platform/desktop: the structure of the session's windows as a
// connection of the workspace's own hears it (X11Workspace).

#include "platform/desktop/X11WatchConnection.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <thread>

namespace lorvane {

// Every top-level's map, move, restacking, reparenting and end
// (SubstructureNotify on the root window) and what is sent to the root
// window itself (StructureNotify: a new window manager's announcement),
// heard on an X connection of its own (the toolkit takes any configure
// notice of the root window's for a change of the screens) and read on a
// thread of its own, so that a window over the exam is seen however busy the
// main thread is. Each event goes to the handler on that thread, which may
// make requests on `connection()` there.
//
// Without a second connection nothing is heard.
//
// The same connection and thread serve a watcher that asks for other events
// (another root mask, the events of windows it selects on the connection
// itself), and that another thread wakes (`wake`: `woken` runs on the
// watch's thread).
//
// Threads: the handlers run on the watch's thread; start and the destructor
// on the main thread, wake on any. Lifetime: the handlers must stay callable
// until the watch is destroyed, which stops the thread first.
class X11StructureWatch {
public:
    using Handler = std::function<void(const xcb_generic_event_t& event)>;
    static constexpr uint32_t kStructureOfTheTopLevels
        = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

    X11StructureWatch() = default;
    ~X11StructureWatch();
    X11StructureWatch(const X11StructureWatch&) = delete;
    X11StructureWatch& operator=(const X11StructureWatch&) = delete;

    // Opens the connection, asks for `rootMask` on the root window and
    // starts the thread; false when the server takes no second connection.
    bool start(Handler handler, uint32_t rootMask = kStructureOfTheTopLevels, std::function<void()> woken = {});
    // Has `woken` run on the watch's thread soon (once however often it is
    // asked before then).
    void wake();
    // The watch's connection, for requests made on its thread; null when it
    // did not start.
    xcb_connection_t* connection() const { return own_.connection(); }
    // Whether the watch's server tells its clients' processes (X Resource
    // extension 1.2); set before the thread starts.
    bool resourceExtension() const { return resourceExtension_; }

private:
    void read();

    Handler handler_;
    std::function<void()> woken_;
    X11WatchConnection own_;
    bool resourceExtension_ = false;
    std::thread reader_;
};

}
