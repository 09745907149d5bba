#pragma once

// Internal to platform/desktop: the structure of the session's windows as a
// connection of the workspace's own hears it (X11Workspace).

#include <xcb/xcb.h>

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
// Without a second connection nothing is heard (said in the log once).
//
// Threads: the handler runs on the watch's thread; start and the destructor
// on the main thread. Lifetime: the handler must stay callable until the
// watch is destroyed, which stops the thread first.
class X11StructureWatch {
public:
    using Handler = std::function<void(const xcb_generic_event_t& event)>;

    X11StructureWatch() = default;
    ~X11StructureWatch();
    X11StructureWatch(const X11StructureWatch&) = delete;
    X11StructureWatch& operator=(const X11StructureWatch&) = delete;

    // Opens the connection and starts the thread; false (logged) when the
    // server takes no second connection.
    bool start(Handler handler);
    // The watch's connection, for requests made on its thread; null when it
    // did not start.
    xcb_connection_t* connection() const { return connection_; }
    // Whether the watch's server tells its clients' processes (X Resource
    // extension 1.2); set before the thread starts.
    bool resourceExtension() const { return resourceExtension_; }

private:
    void read();

    Handler handler_;
    xcb_connection_t* connection_ = nullptr;
    bool resourceExtension_ = false;
    int stopReading_ = -1;
    int stopWriting_ = -1;
    std::thread reader_;
};

}
