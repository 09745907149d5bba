#include "platform/desktop/X11DisplayAnswerWatch.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lorvane {

namespace {

int milliseconds(Duration duration)
{
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(std::max(duration, Duration::zero())).count());
}

}

X11DisplayAnswerWatch::X11DisplayAnswerWatch(
    Runtime& runtime, Duration bound, Duration interval, std::function<void(Duration held)> answeredAgain)
    : runtime_(runtime)
    , bound_(bound)
    , interval_(interval)
    , answeredAgain_(std::move(answeredAgain))
{
}

bool X11DisplayAnswerWatch::start()
{
    connection_ = xcb_connect(nullptr, nullptr);
    int ends[2] = { -1, -1 };
    if (xcb_connection_has_error(connection_) || ::pipe2(ends, O_CLOEXEC) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return false;
    }
    stopReading_ = ends[0];
    stopWriting_ = ends[1];
    thread_ = std::thread([this] { watch(); });
    return true;
}

X11DisplayAnswerWatch::~X11DisplayAnswerWatch()
{
    if (thread_.joinable()) {
        const char stop = 0;
        while (::write(stopWriting_, &stop, 1) < 0 && errno == EINTR) { }
        thread_.join();
    }
    if (connection_)
        xcb_disconnect(connection_);
    for (int end : { stopReading_, stopWriting_ }) {
        if (end >= 0)
            ::close(end);
    }
}

void X11DisplayAnswerWatch::watch()
{
    for (;;) {
        if (xcb_connection_has_error(connection_)) {
            // Another client closed the watch's connection (or the server
            // went): a new one, as long as the server takes one.
            xcb_disconnect(connection_);
            connection_ = xcb_connect(nullptr, nullptr);
        }
        const std::optional<Duration> silent = xcb_connection_has_error(connection_) ? std::nullopt : roundTrip();
        if (silent && *silent > bound_) {
            runtime_.mainQueue().async([this, held = *silent, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock())
                    answeredAgain_(held);
            });
        }
        if (stopRequested(interval_))
            return;
    }
}

std::optional<Duration> X11DisplayAnswerWatch::roundTrip()
{
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_);
    xcb_flush(connection_);
    Duration lastWake = runtime_.monotonicNow();
    Duration silent {};
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        const int answered = xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error);
        std::free(reply);
        std::free(error);
        const Duration now = runtime_.monotonicNow();
        if (now - lastWake <= kLongestCountedGap)
            silent += now - lastWake;
        lastWake = now;
        if (answered)
            return silent;
        if (xcb_connection_has_error(connection_))
            return std::nullopt;
        pollfd waits[2] = { { xcb_get_file_descriptor(connection_), POLLIN, 0 }, { stopReading_, POLLIN, 0 } };
        if (::poll(waits, 2, milliseconds(kWakeInterval)) < 0 && errno != EINTR)
            return std::nullopt;
        if (waits[1].revents != 0)
            return std::nullopt;
    }
}

uint32_t X11DisplayAnswerWatch::connectionIdentifierForTesting() const
{
    return xcb_get_setup(connection_)->resource_id_base;
}

bool X11DisplayAnswerWatch::stopRequested(Duration timeout)
{
    pollfd wait { stopReading_, POLLIN, 0 };
    const int result = ::poll(&wait, 1, milliseconds(timeout));
    return (result < 0 && errno != EINTR) || wait.revents != 0;
}

}
