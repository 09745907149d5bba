#include "platform/runtime/VirtualRuntime.h"

#include "platform/core/Assert.h"
#include "platform/runtime/RuntimeInternals.h"
#include "platform/runtime/ThreadQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lorvane {

using runtime_detail::kGlobalQueueLabel;
using runtime_detail::kMainQueueLabel;
using runtime_detail::TimerList;
using runtime_detail::TimerState;

namespace {

enum class QueueKind { Main, Global, Serial };

// A simulated queue's tasks. The fields are guarded by Core::mutex_, except
// `busy`, which only the test's thread touches.
struct QueueState {
    QueueState(std::string label, QueueKind kind) : label(std::move(label)), kind(kind) { }
    const std::string label;
    const QueueKind kind;
    // Ready tasks with the sequence number that orders them across queues.
    std::deque<std::pair<uint64_t, Task>> ready;
    // The queue object callers hold; null once they released it.
    DispatchQueue* queue = nullptr;
    bool released = false;
    // How many of its tasks are on the stack right now.
    int busy = 0;
};

}

class VirtualRuntime::Core final : public runtime_detail::TimerHost, public std::enable_shared_from_this<Core> {
public:
    class SimulatedQueue final : public DispatchQueue {
    public:
        SimulatedQueue(std::weak_ptr<Core> core, std::shared_ptr<QueueState> state)
            : core_(std::move(core))
            , state_(std::move(state))
        {
        }
        ~SimulatedQueue() override
        {
            if (std::shared_ptr<Core> core = core_.lock())
                core->release(*state_);
        }
        SimulatedQueue(const SimulatedQueue&) = delete;
        SimulatedQueue& operator=(const SimulatedQueue&) = delete;

        const std::string& label() const override { return state_->label; }
        void async(Task task) override
        {
            if (std::shared_ptr<Core> core = core_.lock())
                core->enqueue(state_, std::move(task));
        }
        void asyncAfter(Duration delay, Task task) override
        {
            if (std::shared_ptr<Core> core = core_.lock())
                core->enqueueAfter(*this, state_, delay, std::move(task));
        }
        void sync(Task task) override
        {
            if (std::shared_ptr<Core> core = core_.lock())
                core->sync(state_, std::move(task));
        }
        bool isCurrent() const override
        {
            std::shared_ptr<Core> core = core_.lock();
            return core && core->isCurrent(*state_);
        }

    private:
        const std::weak_ptr<Core> core_;
        const std::shared_ptr<QueueState> state_;
    };

    explicit Core(Date startWallTime)
        : owner_(std::this_thread::get_id())
        , wallAtZero_(startWallTime.secondsSince1970)
    {
    }

    // Makes the main and global queues; needs the shared_ptr that owns this.
    void makeQueues()
    {
        main_ = makeQueue(kMainQueueLabel, QueueKind::Main);
        global_ = makeQueue(kGlobalQueueLabel, QueueKind::Global);
    }

    std::shared_ptr<SimulatedQueue> makeQueue(std::string label, QueueKind kind)
    {
        auto state = std::make_shared<QueueState>(std::move(label), kind);
        auto queue = std::make_shared<SimulatedQueue>(weak_from_this(), state);
        std::lock_guard lock(mutex_);
        state->queue = queue.get();
        queues_.push_back(std::move(state));
        return queue;
    }

    void stop()
    {
        assertOwner();
        LORVANE_ASSERT(stack_.empty());
        // Everything is destroyed outside the lock: tasks and handlers may own
        // timers, whose cancellation comes back here.
        std::vector<std::shared_ptr<QueueState>> queues;
        TimerList timers;
        std::vector<std::shared_ptr<TimerState>> held;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            queues.swap(queues_);
            std::swap(timers, timers_);
            held.swap(held_);
        }
        for (const auto& queue : queues) {
            std::deque<std::pair<uint64_t, Task>> ready;
            {
                std::lock_guard lock(mutex_);
                ready.swap(queue->ready);
            }
        }
    }

    // TimerHost

    Duration now() const override { return Duration(monotonic_.load()); }

    void arm(std::shared_ptr<TimerState> timer, Duration due) override
    {
        std::lock_guard lock(mutex_);
        if (!stopped_)
            timers_.insert(std::move(timer), due);
    }

    void disarm(const TimerState& timer) override
    {
        std::lock_guard lock(mutex_);
        timers_.remove(timer);
        std::erase_if(held_, [&](const auto& held) { return held.get() == &timer; });
    }

    bool holdWhileModal(std::shared_ptr<TimerState> timer) override
    {
        assertOwner();
        if (modalDepth_ == 0)
            return false;
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(timer));
        return true;
    }

    // Queues

    void enqueue(const std::shared_ptr<QueueState>& queue, Task task)
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || queue->released)
            return;
        queue->ready.emplace_back(nextSequence_++, std::move(task));
    }

    void enqueueAfter(DispatchQueue& target, const std::shared_ptr<QueueState>& queue, Duration delay, Task task)
    {
        // A delayed task for a queue released meanwhile is dropped.
        std::weak_ptr<Core> weak = weak_from_this();
        runtime_detail::startDelayedTask(
            shared_from_this(), target,
            [weak, queue](Task firing) {
                if (std::shared_ptr<Core> core = weak.lock())
                    core->enqueue(queue, std::move(firing));
            },
            delay, std::move(task));
    }

    // The queue object is gone: its ready tasks still run, as on a thread that
    // drains; released by one of its own tasks, it drops what has not started,
    // as a ThreadQueue does.
    void release(QueueState& queue)
    {
        bool fromOwnTask = isCurrent(queue);
        std::deque<std::pair<uint64_t, Task>> dropped;
        std::lock_guard lock(mutex_);
        queue.released = true;
        queue.queue = nullptr;
        if (fromOwnTask)
            dropped.swap(queue.ready);
    }

    void sync(const std::shared_ptr<QueueState>& queue, Task task)
    {
        assertOwner();
        if (queue->kind == QueueKind::Global) {
            runTask(queue, std::move(task), Inline::Yes);
            return;
        }
        // Waiting for a serial queue that is busy with a task up the stack (the
        // main queue: or the main thread itself) would deadlock on real threads.
        LORVANE_ASSERT(!onStack(*queue));
        if (queue->kind == QueueKind::Main)
            LORVANE_ASSERT(!stack_.empty());
        uint64_t submittedBefore;
        {
            std::lock_guard lock(mutex_);
            submittedBefore = nextSequence_;
        }
        for (;;) {
            Task earlier;
            {
                std::lock_guard lock(mutex_);
                if (queue->ready.empty() || queue->ready.front().first >= submittedBefore)
                    break;
                earlier = std::move(queue->ready.front().second);
                queue->ready.pop_front();
            }
            runTask(queue, std::move(earlier), Inline::No);
        }
        runTask(queue, std::move(task), Inline::No);
    }

    bool isCurrent(const QueueState& queue) const
    {
        if (std::this_thread::get_id() != owner_)
            return false;
        if (queue.kind == QueueKind::Main)
            return isMainThread();
        for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
            if (frame->queue.get() == &queue)
                return true;
            if (frame->inlineOnCaller == Inline::No)
                return false;
        }
        return false;
    }

    bool isMainThread() const
    {
        if (std::this_thread::get_id() != owner_)
            return false;
        for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
            if (frame->inlineOnCaller == Inline::No)
                return frame->queue->kind == QueueKind::Main;
        }
        return true;
    }

    DispatchQueue* currentQueue() const
    {
        if (std::this_thread::get_id() != owner_)
            return ThreadQueue::current();
        if (stack_.empty())
            return main_.get();
        std::lock_guard lock(mutex_);
        return stack_.back().queue->queue;
    }

    // Running

    size_t runUntilIdle()
    {
        assertOwner();
        size_t count = 0;
        while (runOne())
            ++count;
        return count;
    }

    void advanceTo(Duration time)
    {
        assertOwner();
        LORVANE_ASSERT(time >= now());
        do
            runUntilIdle();
        while (fireDue(time));
        monotonic_ = std::max(monotonic_.load(), time.count());
    }

    void freezeFor(Duration duration)
    {
        assertOwner();
        LORVANE_ASSERT(duration >= Duration::zero());
        monotonic_ = runtime_detail::saturatingAdd(now(), duration).count();
    }

    bool runMainLoopUntil(const std::function<bool()>& done, Duration timeout)
    {
        assertOwner();
        LORVANE_ASSERT(isMainThread());
        Duration deadline = runtime_detail::saturatingAdd(now(), std::max(timeout, Duration::zero()));
        ++loopDepth_;
        bool reached = false;
        for (;;) {
            if (done && done()) {
                reached = true;
                break;
            }
            if (quitRequested_)
                break;
            if (runOne() || fireDue(deadline))
                continue;
            if (deadline != Duration::max())
                monotonic_ = std::max(monotonic_.load(), deadline.count());
            break;
        }
        if (--loopDepth_ == 0)
            quitRequested_ = false;
        return reached;
    }

    void quit() { quitRequested_ = true; }

    void enterModalMode()
    {
        assertOwner();
        LORVANE_ASSERT(isMainThread());
        ++modalDepth_;
    }

    void exitModalMode()
    {
        assertOwner();
        LORVANE_ASSERT(isMainThread());
        LORVANE_ASSERT(modalDepth_ > 0);
        if (--modalDepth_ > 0)
            return;
        std::vector<std::shared_ptr<TimerState>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (const auto& timer : held)
            timer->dispatch();
    }

    std::optional<Duration> nextDueTime() const
    {
        std::lock_guard lock(mutex_);
        if (timers_.empty())
            return std::nullopt;
        return timers_.earliestDue();
    }

    Date wallNow() const { return Date { wallAtZero_.load() + std::chrono::duration<double>(now()).count() }; }

    void setWallNow(Date date) { wallAtZero_ = date.secondsSince1970 - std::chrono::duration<double>(now()).count(); }

    SimulatedQueue& main() { return *main_; }
    SimulatedQueue& global() { return *global_; }

private:
    enum class Inline { No, Yes };
    struct Frame {
        std::shared_ptr<QueueState> queue;
        // Yes for a global-queue sync(), which runs on the caller's thread.
        Inline inlineOnCaller;
    };

    void assertOwner() const { LORVANE_ASSERT(std::this_thread::get_id() == owner_); }

    bool onStack(const QueueState& queue) const
    {
        return std::any_of(stack_.begin(), stack_.end(), [&](const Frame& frame) { return frame.queue.get() == &queue; });
    }

    void runTask(const std::shared_ptr<QueueState>& queue, Task task, Inline inlineOnCaller)
    {
        struct Running {
            Running(Core& core, const std::shared_ptr<QueueState>& queue, Inline inlineOnCaller) : core(core)
            {
                core.stack_.push_back({ queue, inlineOnCaller });
                ++queue->busy;
            }
            ~Running()
            {
                --core.stack_.back().queue->busy;
                core.stack_.pop_back();
            }
            Core& core;
        } running(*this, queue, inlineOnCaller);
        task();
        // What the task captured goes while it still counts as running on its queue.
        task = nullptr;
    }

    // Runs the ready task that became ready first, skipping serial queues
    // that are busy up the stack. False when there is none.
    bool runOne()
    {
        std::shared_ptr<QueueState> queue;
        Task task;
        {
            std::lock_guard lock(mutex_);
            for (const auto& candidate : queues_) {
                if (candidate->ready.empty() || (candidate->kind == QueueKind::Serial && candidate->busy > 0))
                    continue;
                if (!queue || candidate->ready.front().first < queue->ready.front().first)
                    queue = candidate;
            }
            if (!queue)
                return false;
            task = std::move(queue->ready.front().second);
            queue->ready.pop_front();
            if (queue->released && queue->ready.empty())
                std::erase(queues_, queue);
        }
        runTask(queue, std::move(task), Inline::No);
        return true;
    }

    // Dispatches the timers due by the earliest due time, if that is not after
    // `limit`, moving the clock there. False when none is due by `limit`.
    bool fireDue(Duration limit)
    {
        std::vector<std::shared_ptr<TimerState>> due;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.earliestDue() > limit)
                return false;
            monotonic_ = std::max(monotonic_.load(), timers_.earliestDue().count());
            due = timers_.takeDue(now());
        }
        for (const auto& timer : due)
            timer->dispatch();
        return true;
    }

    const std::thread::id owner_;
    std::atomic<int64_t> monotonic_ { 0 };
    // The wall time, in seconds since 1970, at monotonic time zero.
    std::atomic<double> wallAtZero_;
    std::atomic<bool> quitRequested_ { false };

    mutable std::mutex mutex_;
    uint64_t nextSequence_ = 0;
    std::vector<std::shared_ptr<QueueState>> queues_;
    TimerList timers_;
    // Default-mode main timers waiting for the modal loops to end.
    std::vector<std::shared_ptr<TimerState>> held_;
    bool stopped_ = false;

    // The test's thread only.
    std::vector<Frame> stack_;
    int modalDepth_ = 0;
    int loopDepth_ = 0;
    std::shared_ptr<SimulatedQueue> main_;
    std::shared_ptr<SimulatedQueue> global_;
};

VirtualRuntime::VirtualRuntime(Date startWallTime)
    : core_(std::make_shared<Core>(startWallTime))
{
    core_->makeQueues();
}

VirtualRuntime::~VirtualRuntime()
{
    core_->stop();
}

size_t VirtualRuntime::runUntilIdle()
{
    return core_->runUntilIdle();
}

void VirtualRuntime::advanceBy(Duration duration)
{
    LORVANE_ASSERT(duration >= Duration::zero());
    core_->advanceTo(runtime_detail::saturatingAdd(core_->now(), duration));
}

void VirtualRuntime::advanceTo(Duration time)
{
    core_->advanceTo(time);
}

void VirtualRuntime::freezeFor(Duration duration)
{
    core_->freezeFor(duration);
}

void VirtualRuntime::setWallNow(Date date)
{
    core_->setWallNow(date);
}

std::optional<Duration> VirtualRuntime::nextDueTime() const
{
    return core_->nextDueTime();
}

DispatchQueue& VirtualRuntime::mainQueue()
{
    return core_->main();
}

DispatchQueue& VirtualRuntime::globalQueue()
{
    return core_->global();
}

std::shared_ptr<DispatchQueue> VirtualRuntime::createSerialQueue(std::string label)
{
    return core_->makeQueue(std::move(label), QueueKind::Serial);
}

DispatchQueue* VirtualRuntime::currentQueue() const
{
    return core_->currentQueue();
}

std::unique_ptr<Timer> VirtualRuntime::scheduleMainTimer(Duration delay, Duration interval, RunLoopMode mode, Task handler)
{
    return runtime_detail::startMainTimer(core_, core_->main(), delay, interval, mode, std::move(handler));
}

std::unique_ptr<Timer> VirtualRuntime::scheduleQueueTimer(
    DispatchQueue& queue, Duration start, Duration interval, Duration leeway, Task handler)
{
    return runtime_detail::startQueueTimer(core_, queue, start, interval, leeway, std::move(handler));
}

bool VirtualRuntime::runMainLoopUntil(const std::function<bool()>& done, Duration timeout)
{
    return core_->runMainLoopUntil(done, timeout);
}

void VirtualRuntime::quit()
{
    core_->quit();
}

void VirtualRuntime::enterModalMode()
{
    core_->enterModalMode();
}

void VirtualRuntime::exitModalMode()
{
    core_->exitModalMode();
}

Date VirtualRuntime::wallNow() const
{
    return core_->wallNow();
}

void VirtualRuntime::sleepFor(Duration duration)
{
    if (duration > Duration::zero())
        core_->freezeFor(duration);
}

Duration VirtualRuntime::monotonicNow() const
{
    return core_->now();
}

bool VirtualRuntime::isMainThread() const
{
    return core_->isMainThread();
}

}
