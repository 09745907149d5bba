#pragma once

#include "platform/core/Error.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lorvane {

// What a watch waits for.
enum class SocketInterest : uint8_t {
    None = 0, // paused: nothing is reported until the interest changes
    Readable = 1,
    Writable = 2,
    ReadableAndWritable = 3,
};

// What a watch found. An error or hang-up on the socket is reported as both
// readable and writable (as far as the interest asks), so that the next
// receive or send meets it.
struct SocketReadiness {
    bool readable = false;
    bool writable = false;
};

// The registration of one descriptor with a SocketWatcher; destroying it cancels it.
//
// Threads: every method may be called from any thread, also from inside the
// handler. The handler runs on the watcher's queue.
class SocketWatch {
public:
    struct State;

    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // Changes what is waited for; takes effect at once, or after the handler
    // when it is queued or running.
    void setInterest(SocketInterest interest);
    // Stops the watch. Once it has returned the handler is never started again
    // (a handler that is running finishes). Must be called before the
    // descriptor is closed; calling it again does nothing.
    void cancel();

private:
    friend class SocketWatcher;
    explicit SocketWatch(std::shared_ptr<State> state) : state_(std::move(state)) { }

    std::shared_ptr<State> state_;
};

// Readiness notifications for sockets, delivered on one serial queue: the
// stand-in for dispatch read and write sources.
//
// A watch reports while its socket stays ready (level-triggered), but never
// queues its handler twice: after an event the watch waits until the handler
// has run on the queue, then looks again. A handler that leaves data unread
// is therefore called again, once, after the tasks queued in the meantime.
//
// Threads: one thread of its own waits for the kernel (epoll); handlers run on
// `queue` only. Every method may be called from any thread.
// Lifetime: the queue is kept alive by the watcher and its watches. Destroying
// the watcher stops its thread (never from inside its own thread, which runs
// no code of its users); watches left over stop reporting.
class SocketWatcher {
public:
    using Handler = std::function<void(SocketReadiness)>;

    [[nodiscard]] static std::unique_ptr<SocketWatcher> create(std::shared_ptr<DispatchQueue> queue, Error* error);
    ~SocketWatcher();
    SocketWatcher(const SocketWatcher&) = delete;
    SocketWatcher& operator=(const SocketWatcher&) = delete;

    // Watches `descriptor` (which the caller keeps open until the watch is
    // cancelled). Null on failure (for example a descriptor the kernel
    // cannot watch), with the error set.
    [[nodiscard]] std::unique_ptr<SocketWatch> watch(
        int descriptor, SocketInterest interest, Handler handler, Error* error);

    struct Core;

private:
    explicit SocketWatcher(std::shared_ptr<Core> core) : core_(std::move(core)) { }

    std::shared_ptr<Core> core_;
};

}
