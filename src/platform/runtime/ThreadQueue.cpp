#include "platform/runtime/ThreadQueue.h"

#include "platform/core/Assert.h"
#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/RuntimeInternals.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace lorvane {

namespace {
using Clock = std::chrono::steady_clock;
thread_local ThreadQueue* tCurrentQueue = nullptr;
}

struct ThreadQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    // Delayed tasks by due time; equal times keep submission order.
    std::multimap<Clock::time_point, Task> delayed;
    bool stopping = false;
    std::thread thread;
};

std::shared_ptr<ThreadQueue> ThreadQueue::create(std::string label)
{
    std::shared_ptr<ThreadQueue> queue(new ThreadQueue(std::move(label)));
    ThreadQueue* raw = queue.get();
    // The thread shares the state: when the queue is destroyed from its own
    // thread, the thread outlives the queue object.
    std::shared_ptr<State> state = queue->state_;
    state->thread = std::thread([raw, state] {
        tCurrentQueue = raw;
        // Thread names are limited to 15 bytes; the label's start is enough to tell queues apart.
        processinfo::setCurrentThreadName(state->label);
        std::unique_lock lock(state->mutex);
        for (;;) {
            auto now = Clock::now();
            while (!state->delayed.empty() && state->delayed.begin()->first <= now) {
                state->ready.push_back(std::move(state->delayed.begin()->second));
                state->delayed.erase(state->delayed.begin());
            }
            if (!state->ready.empty()) {
                Task task = std::move(state->ready.front());
                state->ready.pop_front();
                lock.unlock();
                task();
                task = nullptr;
                lock.lock();
                continue;
            }
            if (state->stopping)
                break;
            if (state->delayed.empty()) {
                state->wake.wait(lock);
            } else {
                // A copy: the destructor may free the delayed task while this waits.
                Clock::time_point due = state->delayed.begin()->first;
                state->wake.wait_until(lock, due);
            }
        }
    });
    return queue;
}

ThreadQueue::ThreadQueue(std::string label)
    : state_(std::make_shared<State>())
{
    state_->label = std::move(label);
}

ThreadQueue::~ThreadQueue()
{
    if (isCurrent()) {
        // Destroyed by a task of its own: the thread cannot be joined from here.
        // Drop what has not started (it may refer to the owner that is going
        // away) and let the thread end after this task.
        std::deque<Task> ready;
        std::multimap<Clock::time_point, Task> delayed;
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            ready.swap(state_->ready);
            delayed.swap(state_->delayed);
        }
        tCurrentQueue = nullptr;
        state_->thread.detach();
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->delayed.clear();
    }
    state_->wake.notify_one();
    state_->thread.join();
}

const std::string& ThreadQueue::label() const
{
    return state_->label;
}

// The submitting functions notify under the lock and touch nothing of the
// queue object afterwards: the task may destroy the queue as soon as the lock
// is released (the thread keeps the state alive).
void ThreadQueue::async(Task task)
{
    std::lock_guard lock(state_->mutex);
    state_->ready.push_back(std::move(task));
    state_->wake.notify_one();
}

void ThreadQueue::asyncAfter(Duration delay, Task task)
{
    if (delay <= Duration::zero()) {
        async(std::move(task));
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->delayed.emplace(Clock::now() + delay, std::move(task));
    state_->wake.notify_one();
}

void ThreadQueue::sync(Task task)
{
    LORVANE_ASSERT(!isCurrent());
    runtime_detail::submitAndWait([this](Task wrapped) { async(std::move(wrapped)); }, std::move(task));
}

bool ThreadQueue::isCurrent() const
{
    return tCurrentQueue == this;
}

ThreadQueue* ThreadQueue::current()
{
    return tCurrentQueue;
}

}
