#include "platform/desktop/X11StructureWatch.h"

#include "platform/desktop/X11DisplayClients.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lorvane {

namespace {

// What the watch's pipe carries.
constexpr char kStop = 0;
constexpr char kWake = 1;

}

bool X11StructureWatch::start(Handler handler, uint32_t rootMask, std::function<void()> woken)
{
    handler_ = std::move(handler);
    woken_ = std::move(woken);
    connection_ = xcb_connect(nullptr, nullptr);
    int ends[2] = { -1, -1 };
    if (xcb_connection_has_error(connection_) || ::pipe2(ends, O_CLOEXEC) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return false;
    }
    stopReading_ = ends[0];
    stopWriting_ = ends[1];
    resourceExtension_ = x11::resourceExtensionAnswers(connection_);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &rootMask);
    xcb_flush(connection_);
    reader_ = std::thread([this] { read(); });
    return true;
}

void X11StructureWatch::wake()
{
    if (stopWriting_ >= 0)
        while (::write(stopWriting_, &kWake, 1) < 0 && errno == EINTR) { }
}

X11StructureWatch::~X11StructureWatch()
{
    if (reader_.joinable()) {
        while (::write(stopWriting_, &kStop, 1) < 0 && errno == EINTR) { }
        reader_.join();
    }
    if (connection_)
        xcb_disconnect(connection_);
    for (int end : { stopReading_, stopWriting_ }) {
        if (end >= 0)
            ::close(end);
    }
}

// The watch's thread: reads until the display is gone or the watch ends.
void X11StructureWatch::read()
{
    const int display = xcb_get_file_descriptor(connection_);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            handler_(*event);
            std::free(event);
        }
        // The display is gone; the program learns that on its own connection.
        if (xcb_connection_has_error(connection_))
            return;
        pollfd waits[2] = { { display, POLLIN, 0 }, { stopReading_, POLLIN, 0 } };
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents == 0)
            continue;
        char told[64];
        const ssize_t count = ::read(stopReading_, told, sizeof told);
        if (count <= 0 || std::memchr(told, kStop, static_cast<size_t>(count)))
            return;
        if (woken_)
            woken_();
    }
}

}
