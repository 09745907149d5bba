#include "platform/desktop/X11DisplayAnswerWatch.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
    if (!own_.open())
        return false;
    thread_ = std::thread([this] { watch(); });
    return true;
}

X11DisplayAnswerWatch::~X11DisplayAnswerWatch()
{
    if (thread_.joinable()) {
        own_.send(0);
        thread_.join();
    }
}

void X11DisplayAnswerWatch::watch()
{
    for (;;) {
        // Another client closed the watch's connection (or the server went):
        // a new one, as long as the server takes one.
        const bool connected = !xcb_connection_has_error(own_.connection()) || own_.reconnect();
        const std::optional<Duration> silent = connected ? roundTrip() : std::nullopt;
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
    xcb_connection_t* connection = own_.connection();
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection);
    xcb_flush(connection);
    Duration lastWake = runtime_.monotonicNow();
    Duration silent {};
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        const int answered = xcb_poll_for_reply(connection, cookie.sequence, &reply, &error);
        std::free(reply);
        std::free(error);
        const Duration now = runtime_.monotonicNow();
        if (now - lastWake <= kLongestCountedGap)
            silent += now - lastWake;
        lastWake = now;
        if (answered)
            return silent;
        if (xcb_connection_has_error(connection))
            return std::nullopt;
        pollfd waits[2] = { { xcb_get_file_descriptor(connection), POLLIN, 0 }, { own_.wakeEnd(), POLLIN, 0 } };
        if (::poll(waits, 2, milliseconds(kWakeInterval)) < 0 && errno != EINTR)
            return std::nullopt;
        if (waits[1].revents != 0)
            return std::nullopt;
    }
}

uint32_t X11DisplayAnswerWatch::connectionIdentifierForTesting() const
{
    return xcb_get_setup(own_.connection())->resource_id_base;
}

bool X11DisplayAnswerWatch::stopRequested(Duration timeout)
{
    pollfd wait { own_.wakeEnd(), POLLIN, 0 };
    const int result = ::poll(&wait, 1, milliseconds(timeout));
    return (result < 0 && errno != EINTR) || wait.revents != 0;
}

}
