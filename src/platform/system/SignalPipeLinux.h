#pragma once

// Internal to platform/system: the one way the Linux services hear signals.

#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lorvane::signalpipe {

// A signal that reached the process, and who sent it.
struct Received {
    int number = 0;
    int32_t senderPID = 0; // 0: the kernel
    uint32_t senderUID = 0;
};

using Receiver = std::function<void(const Received&)>;

// Catches signal `number` with a handler of the process's own (SA_SIGINFO,
// SA_RESTART), which writes the signal and its sender to the process's one
// signal pipe; a thread of its own, started on first use and kept for the
// process's life, reads the pipe and calls `receiver` on that thread. Every
// signal caught this way comes through the same pipe, so receivers hear them
// in the order they reached the process. A null receiver gives the signal
// its default action back. Programs the process starts get default actions
// at their exec, whatever is set here.
//
// Threads: any thread but a receiver's own call (receivers are called under
// the lock setReceiver() takes); once setReceiver() for a signal returned,
// the receiver it replaced is not running and never called again.
void setReceiver(int number, Receiver receiver);

// A service's one handler of some signals: while it is set, each of
// `numbers` that reaches the process is told to it on the main queue
// (Runtime::shared()'s when the signal arrives) as the event `translate`
// makes of it, in the order the signals came. Null gives the signals their
// default actions back; so does the end of the service.
//
// Threads: setHandler on any thread; the handler on the main queue. A signal
// told after the handler was replaced reaches the new one (or nobody).
template <typename Event>
class MainQueueHandler {
public:
    using Handler = std::function<void(const Event&)>;
    using Translate = Event (*)(const Received&);

    MainQueueHandler(std::vector<int> numbers, Translate translate)
        : state_(std::make_shared<State>())
        , numbers_(std::move(numbers))
        , translate_(translate)
    {
    }

    ~MainQueueHandler() { setHandler(nullptr); }
    MainQueueHandler(const MainQueueHandler&) = delete;
    MainQueueHandler& operator=(const MainQueueHandler&) = delete;

    void setHandler(Handler handler)
    {
        std::lock_guard lock(state_->mutex);
        const bool wasInstalled = static_cast<bool>(state_->handler);
        state_->handler = std::move(handler);
        if (state_->handler && !wasInstalled) {
            for (int number : numbers_) {
                setReceiver(number, [state = std::weak_ptr<State>(state_), translate = translate_](const Received& received) {
                    Runtime::shared().mainQueue().async([state, event = translate(received)] {
                        std::shared_ptr<State> held = state.lock();
                        if (!held)
                            return;
                        Handler told;
                        {
                            std::lock_guard lock(held->mutex);
                            told = held->handler;
                        }
                        if (told)
                            told(event);
                    });
                });
            }
        } else if (!state_->handler && wasInstalled) {
            for (int number : numbers_)
                setReceiver(number, nullptr);
        }
    }

private:
    struct State {
        std::mutex mutex;
        Handler handler;
    };

    std::shared_ptr<State> state_;
    std::vector<int> numbers_;
    Translate translate_;
};

}
