#include "platform/runtime/ThreadedRuntime.h"

#include "platform/core/Assert.h"
#include "platform/runtime/RuntimeInternals.h"
#include "platform/runtime/ThreadQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lorvane {

using runtime_detail::kGlobalQueueLabel;
using runtime_detail::kMainQueueLabel;
using runtime_detail::submitAndWait;
using runtime_detail::TimerList;
using runtime_detail::TimerState;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kGlobalWorkerCount = 4;

// The global queue whose task the calling thread runs (in a worker, or inline in sync()).
thread_local DispatchQueue* tGlobalQueue = nullptr;

Duration steadyNow()
{
    return SteadyClock::now().time_since_epoch();
}

SteadyClock::time_point steadyTimePoint(Duration time)
{
    return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(time));
}

// The process's initial thread is the main thread.
bool onMainThread()
{
    return gettid() == getpid();
}

class GlobalQueueScope {
public:
    explicit GlobalQueueScope(DispatchQueue* queue) : previous_(tGlobalQueue) { tGlobalQueue = queue; }
    ~GlobalQueueScope() { tGlobalQueue = previous_; }
    GlobalQueueScope(const GlobalQueueScope&) = delete;
    GlobalQueueScope& operator=(const GlobalQueueScope&) = delete;

private:
    DispatchQueue* previous_;
};

// The runtime's own main loop: a queue that the main thread drains while it
// runs the loop, and waits on while it is empty.
class QueueMainLoop final : public MainLoop {
public:
    void post(Task task) override
    {
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    bool runUntil(const std::function<bool()>& done, Duration timeout) override
    {
        Duration deadline = runtime_detail::saturatingAdd(steadyNow(), std::max(timeout, Duration::zero()));
        ++depth_;
        bool reached = false;
        for (;;) {
            if (done && done()) {
                reached = true;
                break;
            }
            std::unique_lock lock(mutex_);
            if (quitRequested_ || steadyNow() >= deadline)
                break;
            if (ready_.empty()) {
                if (deadline == Duration::max())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, steadyTimePoint(deadline));
                continue;
            }
            Task task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
        }
        if (--depth_ == 0) {
            std::lock_guard lock(mutex_);
            quitRequested_ = false;
        }
        return reached;
    }

    void quit() override
    {
        {
            std::lock_guard lock(mutex_);
            quitRequested_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    bool quitRequested_ = false;
    // Main thread only.
    int depth_ = 0;
};

}

class ThreadedRuntime::Core final : public runtime_detail::TimerHost, public std::enable_shared_from_this<Core> {
public:
    class MainQueue final : public DispatchQueue {
    public:
        explicit MainQueue(Core& core) : core_(core) { }
        const std::string& label() const override { return label_; }
        void async(Task task) override { core_.mainAsync(std::move(task)); }
        void asyncAfter(Duration delay, Task task) override { core_.asyncAfter(*this, delay, std::move(task)); }
        void sync(Task task) override
        {
            LORVANE_ASSERT(!onMainThread());
            submitAndWait([this](Task wrapped) { async(std::move(wrapped)); }, std::move(task));
        }
        bool isCurrent() const override { return onMainThread(); }

    private:
        Core& core_;
        const std::string label_ = kMainQueueLabel;
    };

    class GlobalQueue final : public DispatchQueue {
    public:
        explicit GlobalQueue(Core& core) : core_(core) { }
        const std::string& label() const override { return label_; }
        void async(Task task) override { core_.globalAsync(std::move(task)); }
        void asyncAfter(Duration delay, Task task) override { core_.asyncAfter(*this, delay, std::move(task)); }
        void sync(Task task) override
        {
            GlobalQueueScope scope(this);
            task();
        }
        bool isCurrent() const override { return tGlobalQueue == this; }

    private:
        Core& core_;
        const std::string label_ = kGlobalQueueLabel;
    };

    explicit Core(std::unique_ptr<MainLoop> mainLoop)
        : main(*this)
        , global(*this)
        , mainLoop_(std::move(mainLoop))
    {
    }
    ~Core() override { LORVANE_ASSERT(stopped_); }

    Duration now() const override { return steadyNow(); }

    void arm(std::shared_ptr<TimerState> timer, Duration due) override
    {
        {
            std::lock_guard lock(timerMutex_);
            timers_.insert(std::move(timer), due);
            if (!timerThread_.joinable() && !timerStopping_)
                timerThread_ = std::thread([this] { timerLoop(); });
        }
        timerWake_.notify_one();
    }

    void disarm(const TimerState& timer) override
    {
        {
            std::lock_guard lock(timerMutex_);
            timers_.remove(timer);
        }
        std::lock_guard lock(heldMutex_);
        std::erase_if(held_, [&](const auto& held) { return held.get() == &timer; });
    }

    bool holdWhileModal(std::shared_ptr<TimerState> timer) override
    {
        LORVANE_ASSERT(onMainThread());
        if (modalDepth_ == 0)
            return false;
        std::lock_guard lock(heldMutex_);
        held_.push_back(std::move(timer));
        return true;
    }

    void asyncAfter(DispatchQueue& queue, Duration delay, Task task)
    {
        runtime_detail::startDelayedTask(
            shared_from_this(), queue, [&queue](Task firing) { queue.async(std::move(firing)); }, delay,
            std::move(task));
    }

    void mainAsync(Task task)
    {
        std::lock_guard lock(loopMutex_);
        // After stop() the task is dropped, as the tasks that never ran were.
        if (mainLoop_)
            mainLoop_->post(std::move(task));
    }

    bool runMainLoopUntil(const std::function<bool()>& done, Duration timeout)
    {
        LORVANE_ASSERT(onMainThread());
        return mainLoop_->runUntil(done, timeout);
    }

    void quit()
    {
        std::lock_guard lock(loopMutex_);
        if (mainLoop_)
            mainLoop_->quit();
    }

    void enterModalMode()
    {
        LORVANE_ASSERT(onMainThread());
        ++modalDepth_;
    }

    void exitModalMode()
    {
        LORVANE_ASSERT(onMainThread());
        LORVANE_ASSERT(modalDepth_ > 0);
        if (--modalDepth_ > 0)
            return;
        std::vector<std::shared_ptr<TimerState>> held;
        {
            std::lock_guard lock(heldMutex_);
            held.swap(held_);
        }
        for (const auto& timer : held)
            timer->dispatch();
    }

    void globalAsync(Task task)
    {
        {
            std::lock_guard lock(globalMutex_);
            globalReady_.push_back(std::move(task));
            if (workers_.empty() && !globalStopping_) {
                for (int i = 0; i < kGlobalWorkerCount; ++i)
                    workers_.emplace_back([this, i] { workerLoop(i); });
            }
        }
        globalWake_.notify_one();
    }

    void stop()
    {
        TimerList timers;
        {
            std::lock_guard lock(timerMutex_);
            timerStopping_ = true;
            std::swap(timers, timers_);
        }
        timerWake_.notify_one();
        if (timerThread_.joinable())
            timerThread_.join();

        {
            std::lock_guard lock(globalMutex_);
            globalStopping_ = true;
        }
        globalWake_.notify_all();
        for (auto& worker : workers_)
            worker.join();

        std::unique_ptr<MainLoop> mainLoop;
        {
            std::lock_guard lock(loopMutex_);
            mainLoop.swap(mainLoop_);
        }
        std::vector<std::shared_ptr<TimerState>> held;
        {
            std::lock_guard lock(heldMutex_);
            held.swap(held_);
        }
        stopped_ = true;
    }

    MainQueue main;
    GlobalQueue global;

private:
    void timerLoop()
    {
        pthread_setname_np(pthread_self(), "runtime-timers");
        std::unique_lock lock(timerMutex_);
        while (!timerStopping_) {
            if (timers_.empty()) {
                timerWake_.wait(lock);
                continue;
            }
            Duration wake = timers_.wakeTime();
            Duration now = steadyNow();
            if (now < wake) {
                timerWake_.wait_until(lock, steadyTimePoint(wake));
                continue;
            }
            std::vector<std::shared_ptr<TimerState>> due = timers_.takeDue(now);
            lock.unlock();
            for (const auto& timer : due)
                timer->dispatch();
            due.clear();
            lock.lock();
        }
    }

    void workerLoop(int index)
    {
        std::string name = "global-" + std::to_string(index + 1);
        pthread_setname_np(pthread_self(), name.c_str());
        tGlobalQueue = &global;
        std::unique_lock lock(globalMutex_);
        for (;;) {
            if (!globalReady_.empty()) {
                Task task = std::move(globalReady_.front());
                globalReady_.pop_front();
                lock.unlock();
                task();
                task = nullptr;
                lock.lock();
                continue;
            }
            if (globalStopping_)
                break;
            globalWake_.wait(lock);
        }
    }

    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    TimerList timers_;
    bool timerStopping_ = false;
    std::thread timerThread_;

    // Guards the pointer; the loop guards its own state. Null after stop().
    std::mutex loopMutex_;
    std::unique_ptr<MainLoop> mainLoop_;

    std::mutex heldMutex_;
    // Default-mode main timers waiting for the modal loops to end.
    std::vector<std::shared_ptr<TimerState>> held_;
    // Main thread only.
    int modalDepth_ = 0;

    std::mutex globalMutex_;
    std::condition_variable globalWake_;
    std::deque<Task> globalReady_;
    bool globalStopping_ = false;
    std::vector<std::thread> workers_;

    bool stopped_ = false;
};

ThreadedRuntime::ThreadedRuntime()
    : ThreadedRuntime(std::make_unique<QueueMainLoop>())
{
}

ThreadedRuntime::ThreadedRuntime(std::unique_ptr<MainLoop> mainLoop)
    : core_(std::make_shared<Core>(std::move(mainLoop)))
{
}

ThreadedRuntime::~ThreadedRuntime()
{
    core_->stop();
}

DispatchQueue& ThreadedRuntime::mainQueue()
{
    return core_->main;
}

DispatchQueue& ThreadedRuntime::globalQueue()
{
    return core_->global;
}

std::shared_ptr<DispatchQueue> ThreadedRuntime::createSerialQueue(std::string label)
{
    return ThreadQueue::create(std::move(label));
}

DispatchQueue* ThreadedRuntime::currentQueue() const
{
    if (tGlobalQueue)
        return tGlobalQueue;
    if (ThreadQueue* queue = ThreadQueue::current())
        return queue;
    return onMainThread() ? &core_->main : nullptr;
}

std::unique_ptr<Timer> ThreadedRuntime::scheduleMainTimer(Duration delay, Duration interval, RunLoopMode mode, Task handler)
{
    return runtime_detail::startMainTimer(core_, core_->main, delay, interval, mode, std::move(handler));
}

std::unique_ptr<Timer> ThreadedRuntime::scheduleQueueTimer(
    DispatchQueue& queue, Duration start, Duration interval, Duration leeway, Task handler)
{
    return runtime_detail::startQueueTimer(core_, queue, start, interval, leeway, std::move(handler));
}

bool ThreadedRuntime::runMainLoopUntil(const std::function<bool()>& done, Duration timeout)
{
    return core_->runMainLoopUntil(done, timeout);
}

void ThreadedRuntime::quit()
{
    core_->quit();
}

void ThreadedRuntime::enterModalMode()
{
    core_->enterModalMode();
}

void ThreadedRuntime::exitModalMode()
{
    core_->exitModalMode();
}

Date ThreadedRuntime::wallNow() const
{
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date { std::chrono::duration<double>(sinceEpoch).count() };
}

Duration ThreadedRuntime::monotonicNow() const
{
    return steadyNow();
}

void ThreadedRuntime::sleepFor(Duration duration)
{
    if (duration > Duration::zero())
        std::this_thread::sleep_for(duration);
}

bool ThreadedRuntime::isMainThread() const
{
    return onMainThread();
}

}
