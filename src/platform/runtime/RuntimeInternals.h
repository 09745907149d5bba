#pragma once

// Internal to platform/runtime: the machinery that ThreadedRuntime,
// VirtualRuntime and ThreadQueue share. Callers use Runtime and Timer instead.

#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lorvane::runtime_detail {

class TimerState;

// Labels as the platform names these queues; log formatters recognise them.
inline constexpr const char* kMainQueueLabel = "com.apple.main-thread";
inline constexpr const char* kGlobalQueueLabel = "com.apple.root.default-priority";

// `a + b` for b >= 0, saturated at Duration::max() instead of overflowing.
Duration saturatingAdd(Duration a, Duration b);

// Hands `task` to `submit` (which runs it on some other thread) and waits until it has run.
void submitAndWait(const std::function<void(Task)>& submit, Task task);

// What a timer needs from the runtime that made it. A host never calls into a
// TimerState while it holds a lock of its own, so a timer may call its host
// while holding the timer's lock (lock order: timer, then host).
class TimerHost {
public:
    virtual ~TimerHost() = default;
    virtual Duration now() const = 0;
    // Puts the timer into the schedule, due at `due`. Any thread.
    virtual void arm(std::shared_ptr<TimerState> timer, Duration due) = 0;
    // Takes the timer out of the schedule (and out of the modal hold) when it is there. Any thread.
    virtual void disarm(const TimerState& timer) = 0;
    // Called on the main thread by a Default-mode main timer about to fire: while
    // a modal loop runs, keeps the timer until the last modal loop ends (then
    // dispatches it again) and answers true.
    virtual bool holdWhileModal(std::shared_ptr<TimerState> timer) = 0;
};

// One timer or delayed task. The host dispatches it when due; dispatching posts
// a firing to the target queue, which runs the handler unless the timer was
// cancelled meanwhile, then arms the next firing (repeating timers) on the
// grid start + n * interval, merging firings that came due while it waited or ran.
class TimerState : public std::enable_shared_from_this<TimerState> {
public:
    // Submits a firing to the target queue.
    using Post = std::function<void(Task)>;
    enum class Modal { Ignore, Wait };

    TimerState(std::weak_ptr<TimerHost> host, Post post, Duration interval, Duration leeway, Modal modal, Task handler);

    Duration leeway() const { return leeway_; }

    // Makes a timer and arms its first firing at `now + delay`.
    static std::shared_ptr<TimerState> start(const std::shared_ptr<TimerHost>& host, Post post, Duration delay,
        Duration interval, Duration leeway, Modal modal, Task handler);

    // Called by the host when the timer is due, without host locks held.
    void dispatch();
    void cancel();
    bool isValid() const;

private:
    void fire();

    const std::weak_ptr<TimerHost> host_;
    const Post post_;
    const Duration interval_;
    const Duration leeway_;
    const Modal modal_;
    mutable std::mutex mutex_;
    // Touched under mutex_, except that the handler is called without the lock
    // while running_ keeps cancel() from releasing it.
    Task handler_;
    Duration due_ { 0 };
    bool running_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
};

// The schedule of a host: armed timers by due time, equal times in arming order.
// Not locked: the host guards it.
class TimerList {
public:
    void insert(std::shared_ptr<TimerState> timer, Duration due);
    void remove(const TimerState& timer);
    bool empty() const { return byDue_.empty(); }
    Duration earliestDue() const;
    // The latest time at which every timer due by then is still within its
    // leeway: waking then serves the most timers with one wake-up.
    Duration wakeTime() const;
    // Removes and returns the timers due at or before `time`, in due order.
    std::vector<std::shared_ptr<TimerState>> takeDue(Duration time);

private:
    using Key = std::pair<Duration, uint64_t>;
    std::map<Key, std::shared_ptr<TimerState>> byDue_;
    std::unordered_map<const TimerState*, Key> keys_;
    uint64_t nextSequence_ = 0;
};

// A timer whose handler runs on the main queue, waiting while modal in the Default mode.
std::unique_ptr<Timer> startMainTimer(const std::shared_ptr<TimerHost>& host, DispatchQueue& mainQueue, Duration delay,
    Duration interval, RunLoopMode mode, Task handler);
// A timer whose handler runs on `queue`.
std::unique_ptr<Timer> startQueueTimer(const std::shared_ptr<TimerHost>& host, DispatchQueue& queue, Duration start,
    Duration interval, Duration leeway, Task handler);
// A delayed task of `queue` (zero delay: submitted at once); `post` submits it when due.
void startDelayedTask(const std::shared_ptr<TimerHost>& host, DispatchQueue& queue, TimerState::Post post,
    Duration delay, Task task);

// The Timer handle that callers own.
class TimerHandle final : public Timer {
public:
    explicit TimerHandle(std::shared_ptr<TimerState> state) : state_(std::move(state)) { }
    ~TimerHandle() override { state_->cancel(); }
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;

    void cancel() override { state_->cancel(); }
    bool isValid() const override { return state_->isValid(); }

private:
    std::shared_ptr<TimerState> state_;
};

}
