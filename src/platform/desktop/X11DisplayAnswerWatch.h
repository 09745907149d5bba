#pragma once

// Internal to platform/desktop: whether the display answers the program
// (X11Workspace).

#include "platform/desktop/X11WatchConnection.h"
#include "platform/runtime/Runtime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace lorvane {

// Watches whether the X server answers. Another client that holds the server
// (XGrabServer) is served alone meanwhile: every call of the program to the
// display waits, windows of that client may show over the exam, and nothing
// of it reaches the program's own connection. So a thread of the watch's own
// asks the server for a round trip (GetInputFocus) on an X connection of its
// own every `interval` and waits for the answer on the monotonic clock. When
// an answer came after more than `bound`, `answeredAgain` is told on the main
// queue with how long the display did not answer.
//
// Only time in which the watch's thread ran counts: a span of more than
// kLongestCountedGap between two of its wake-ups (every kWakeInterval while it
// waits) is the whole process stopped or not run, not the display, and is
// left out. The watch's connection owns no resource (no window, no atom of
// its own), so no other client can close it: XKillClient names a client by
// one of its resources. A connection the server closed is opened again.
//
// Threads: the watch's own; `answeredAgain` runs on the main queue, never
// after the watch was destroyed. start and the destructor on the main thread.
// Lifetime: borrows the runtime, which must outlive it.
class X11DisplayAnswerWatch {
public:
    static constexpr Duration kWakeInterval = std::chrono::milliseconds(100);
    static constexpr Duration kLongestCountedGap = std::chrono::seconds(1);

    X11DisplayAnswerWatch(
        Runtime& runtime, Duration bound, Duration interval, std::function<void(Duration held)> answeredAgain);
    ~X11DisplayAnswerWatch();
    X11DisplayAnswerWatch(const X11DisplayAnswerWatch&) = delete;
    X11DisplayAnswerWatch& operator=(const X11DisplayAnswerWatch&) = delete;

    // Opens the connection and starts the thread; false when the server
    // takes no connection of the watch's own (nothing is watched then).
    [[nodiscard]] bool start();

    // The base of the X resource ids of the watch's connection (what
    // XKillClient would be given to close it).
    uint32_t connectionIdentifierForTesting() const;

private:
    void watch();
    // Waits for the round trip's answer: the time it did not answer, or
    // nullopt when the watch ends or the connection broke.
    std::optional<Duration> roundTrip();
    // Whether the watch is to end: waits up to `timeout` for the word.
    bool stopRequested(Duration timeout);

    Runtime& runtime_;
    const Duration bound_;
    const Duration interval_;
    std::function<void(Duration)> answeredAgain_;
    X11WatchConnection own_;
    std::thread thread_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
