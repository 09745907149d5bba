#include "platform/desktop/X11WatchConnection.h"

#include <cerrno>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

namespace lorvane {

bool X11WatchConnection::open()
{
    connection_ = xcb_connect(nullptr, nullptr);
    int ends[2] = { -1, -1 };
    if (xcb_connection_has_error(connection_) || ::pipe2(ends, O_CLOEXEC) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return false;
    }
    reading_ = ends[0];
    writing_ = ends[1];
    return true;
}

bool X11WatchConnection::reconnect()
{
    xcb_disconnect(connection_);
    connection_ = xcb_connect(nullptr, nullptr);
    return !xcb_connection_has_error(connection_);
}

void X11WatchConnection::send(char word) const
{
    if (writing_ >= 0)
        while (::write(writing_, &word, 1) < 0 && errno == EINTR) { }
}

X11WatchConnection::~X11WatchConnection()
{
    if (connection_)
        xcb_disconnect(connection_);
    for (int end : { reading_, writing_ }) {
        if (end >= 0)
            ::close(end);
    }
}

}
