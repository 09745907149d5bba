#include "platform/desktop/X11StructureWatch.h"

#include "platform/desktop/X11DisplayClients.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    if (!own_.open())
        return false;
    xcb_connection_t* connection = own_.connection();
    resourceExtension_ = x11::resourceExtensionAnswers(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &rootMask);
    xcb_flush(connection);
    reader_ = std::thread([this] { read(); });
    return true;
}

void X11StructureWatch::wake()
{
    own_.send(kWake);
}

X11StructureWatch::~X11StructureWatch()
{
    if (reader_.joinable()) {
        own_.send(kStop);
        reader_.join();
    }
}

// The watch's thread: reads until the display is gone or the watch ends.
void X11StructureWatch::read()
{
    xcb_connection_t* connection = own_.connection();
    const int display = xcb_get_file_descriptor(connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            handler_(*event);
            std::free(event);
        }
        // The display is gone; the program learns that on its own connection.
        if (xcb_connection_has_error(connection))
            return;
        pollfd waits[2] = { { display, POLLIN, 0 }, { own_.wakeEnd(), POLLIN, 0 } };
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents == 0)
            continue;
        char told[64];
        const ssize_t count = ::read(own_.wakeEnd(), told, sizeof told);
        if (count <= 0 || std::memchr(told, kStop, static_cast<size_t>(count)))
            return;
        if (woken_)
            woken_();
    }
}

}
