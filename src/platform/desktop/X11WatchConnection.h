#pragma once

// Internal to platform/desktop: what the X11 watches that read on a thread of
// their own share (X11StructureWatch, X11DisplayAnswerWatch).

#include <xcb/xcb.h>

namespace lorvane {

// An X connection of a watch's own and the pipe through which the main
// thread wakes or stops the watch's thread, which waits in poll() on both.
// Closes both when destroyed: the watch stops its thread first.
//
// Threads: open and the destructor on the main thread; send on any; the
// rest on the watch's thread.
class X11WatchConnection {
public:
    X11WatchConnection() = default;
    ~X11WatchConnection();
    X11WatchConnection(const X11WatchConnection&) = delete;
    X11WatchConnection& operator=(const X11WatchConnection&) = delete;

    // Connects to the display and makes the pipe; false when the server
    // takes no further connection (or no pipe can be had): nothing is open.
    [[nodiscard]] bool open();
    // Connects anew after the server closed the connection; whether it did.
    bool reconnect();
    // Writes `word` into the pipe (nothing before open()).
    void send(char word) const;

    xcb_connection_t* connection() const { return connection_; }
    // The end the watch's thread polls for what was sent.
    int wakeEnd() const { return reading_; }

private:
    xcb_connection_t* connection_ = nullptr;
    int reading_ = -1;
    int writing_ = -1;
};

}
