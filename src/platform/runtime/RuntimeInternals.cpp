#include "platform/runtime/RuntimeInternals.h"

#include "platform/core/Assert.h"

#include <algorithm>
#include <condition_variable>

namespace lorvane::runtime_detail {

Duration saturatingAdd(Duration a, Duration b)
{
    LORVANE_ASSERT(b >= Duration::zero());
    if (a > Duration::max() - b)
        return Duration::max();
    return a + b;
}

void submitAndWait(const std::function<void(Task)>& submit, Task task)
{
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    submit([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

TimerState::TimerState(std::weak_ptr<TimerHost> host, Post post, Duration interval, Duration leeway, Modal modal, Task handler)
    : host_(std::move(host))
    , post_(std::move(post))
    , interval_(std::max(interval, Duration::zero()))
    , leeway_(std::max(leeway, Duration::zero()))
    , modal_(modal)
    , handler_(std::move(handler))
{
}

// static
std::shared_ptr<TimerState> TimerState::start(const std::shared_ptr<TimerHost>& host, Post post, Duration delay,
    Duration interval, Duration leeway, Modal modal, Task handler)
{
    auto timer = std::make_shared<TimerState>(host, std::move(post), interval, leeway, modal, std::move(handler));
    Duration due = saturatingAdd(host->now(), std::max(delay, Duration::zero()));
    {
        std::lock_guard lock(timer->mutex_);
        timer->due_ = due;
    }
    host->arm(timer, due);
    return timer;
}

void TimerState::dispatch()
{
    // Posting under the lock: once cancel() has returned, no firing is being
    // submitted, so the caller may then release the target queue.
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    post_([self = shared_from_this()] { self->fire(); });
}

void TimerState::fire()
{
    std::shared_ptr<TimerHost> host = host_.lock();
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || finished_)
            return;
    }
    if (modal_ == Modal::Wait && host && host->holdWhileModal(shared_from_this()))
        return;
    Duration started = host ? host->now() : Duration::zero();
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        running_ = true;
    }
    handler_();

    Task released;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        if (!cancelled_ && interval_ > Duration::zero() && host) {
            // The next grid point after the handler started: grid points that
            // passed before it started are served by this firing; one that passed
            // while it ran is due at once, so the timer fires again right away.
            Duration late = std::max(started - due_, Duration::zero());
            Duration skipped = interval_ * (late / interval_);
            due_ = saturatingAdd(saturatingAdd(due_, skipped), interval_);
            host->arm(shared_from_this(), due_);
        } else {
            finished_ = true;
            released = std::move(handler_);
            handler_ = nullptr;
        }
    }
    // `released` (and what the handler captured) goes here, outside the lock.
}

void TimerState::cancel()
{
    Task released;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        cancelled_ = true;
        if (!running_) {
            released = std::move(handler_);
            handler_ = nullptr;
        }
    }
    if (std::shared_ptr<TimerHost> host = host_.lock())
        host->disarm(*this);
}

bool TimerState::isValid() const
{
    std::lock_guard lock(mutex_);
    return !cancelled_ && !finished_;
}

void TimerList::insert(std::shared_ptr<TimerState> timer, Duration due)
{
    remove(*timer);
    Key key { due, nextSequence_++ };
    keys_.emplace(timer.get(), key);
    byDue_.emplace(key, std::move(timer));
}

void TimerList::remove(const TimerState& timer)
{
    auto found = keys_.find(&timer);
    if (found == keys_.end())
        return;
    byDue_.erase(found->second);
    keys_.erase(found);
}

Duration TimerList::earliestDue() const
{
    LORVANE_ASSERT(!byDue_.empty());
    return byDue_.begin()->first.first;
}

Duration TimerList::wakeTime() const
{
    Duration wake = Duration::max();
    for (const auto& [key, timer] : byDue_) {
        if (key.first > wake)
            break;
        wake = std::min(wake, saturatingAdd(key.first, timer->leeway()));
    }
    return wake;
}

std::vector<std::shared_ptr<TimerState>> TimerList::takeDue(Duration time)
{
    std::vector<std::shared_ptr<TimerState>> due;
    while (!byDue_.empty() && byDue_.begin()->first.first <= time) {
        auto first = byDue_.begin();
        keys_.erase(first->second.get());
        due.push_back(std::move(first->second));
        byDue_.erase(first);
    }
    return due;
}

std::unique_ptr<Timer> startMainTimer(const std::shared_ptr<TimerHost>& host, DispatchQueue& mainQueue, Duration delay,
    Duration interval, RunLoopMode mode, Task handler)
{
    auto state = TimerState::start(
        host, [&mainQueue](Task firing) { mainQueue.async(std::move(firing)); }, delay, interval, Duration::zero(),
        mode == RunLoopMode::Default ? TimerState::Modal::Wait : TimerState::Modal::Ignore, std::move(handler));
    return std::make_unique<TimerHandle>(std::move(state));
}

std::unique_ptr<Timer> startQueueTimer(const std::shared_ptr<TimerHost>& host, DispatchQueue& queue, Duration start,
    Duration interval, Duration leeway, Task handler)
{
    auto state = TimerState::start(
        host, [&queue](Task firing) { queue.async(std::move(firing)); }, start, interval, leeway,
        TimerState::Modal::Ignore, std::move(handler));
    return std::make_unique<TimerHandle>(std::move(state));
}

void startDelayedTask(const std::shared_ptr<TimerHost>& host, DispatchQueue& queue, TimerState::Post post,
    Duration delay, Task task)
{
    if (delay <= Duration::zero()) {
        queue.async(std::move(task));
        return;
    }
    // A one-shot timer without a handle: the schedule keeps it until it fires.
    TimerState::start(host, std::move(post), delay, Duration::zero(), Duration::zero(), TimerState::Modal::Ignore,
        std::move(task));
}

}
