#include "platform/headless/QueuedHandler.h"

namespace lorvane {

// static
std::shared_ptr<QueuedHandler> QueuedHandler::create(std::shared_ptr<DispatchQueue> queue, Task handler)
{
    return std::shared_ptr<QueuedHandler>(new QueuedHandler(std::move(queue), std::move(handler)));
}

QueuedHandler::QueuedHandler(std::shared_ptr<DispatchQueue> queue, Task handler)
    : queue_(std::move(queue))
    , handler_(std::move(handler))
{
}

void QueuedHandler::request()
{
    if (queued_.exchange(true))
        return;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
    }
    queue_->async([self = shared_from_this()] { self->run(); });
}

void QueuedHandler::run()
{
    queued_.store(false);
    std::unique_lock lock(mutex_);
    if (stopped_)
        return;
    running_ = true;
    runningThread_ = std::this_thread::get_id();
    lock.unlock();
    handler_();
    lock.lock();
    running_ = false;
    if (stopped_)
        handler_ = nullptr;
    handlerDone_.notify_all();
}

void QueuedHandler::stop()
{
    std::unique_lock lock(mutex_);
    stopped_ = true;
    handlerDone_.wait(lock, [this] { return !running_ || runningThread_ == std::this_thread::get_id(); });
    if (!running_)
        handler_ = nullptr;
}

bool QueuedHandler::isStopped()
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

}
