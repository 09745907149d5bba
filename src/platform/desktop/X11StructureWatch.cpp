#include "platform/desktop/X11StructureWatch.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/X11DisplayClients.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lorvane {

bool X11StructureWatch::start(Handler handler)
{
    handler_ = std::move(handler);
    connection_ = xcb_connect(nullptr, nullptr);
    int ends[2] = { -1, -1 };
    if (xcb_connection_has_error(connection_) || ::pipe2(ends, O_CLOEXEC) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        desktoplog::log("No second X11 connection: windows over the exam are seen at the watcher's looks only");
        return false;
    }
    stopReading_ = ends[0];
    stopWriting_ = ends[1];
    resourceExtension_ = x11::resourceExtensionAnswers(connection_);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    reader_ = std::thread([this] { read(); });
    return true;
}

X11StructureWatch::~X11StructureWatch()
{
    if (reader_.joinable()) {
        const char stop = 0;
        while (::write(stopWriting_, &stop, 1) < 0 && errno == EINTR) { }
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
        if ((::poll(waits, 2, -1) < 0 && errno != EINTR) || waits[1].revents != 0)
            return;
    }
}

}
