#include "logging/core/DDAbstractLogger.h"

#include "logging/core/DDLog.h"
#include "logging/core/DDLogFormatter.h"
#include "logging/core/LoggingInternal.h"
#include "platform/core/Assert.h"
#include "platform/runtime/ThreadQueue.h"

namespace lorvane {

DDAbstractLogger::DDAbstractLogger(std::string loggerName)
    : loggerName_(std::move(loggerName))
    , loggerQueue_(ThreadQueue::create(loggerName_))
{
    DDLog::adoptLoggerQueue(*loggerQueue_);
}

std::shared_ptr<DDLogFormatter> DDAbstractLogger::logFormatter()
{
    if (isOnInternalLoggerQueue())
        return formatter_;
    if (DDLog::isOnLoggingThread()) {
        std::lock_guard lock(formatterMutex_);
        return formatter_;
    }
    std::shared_ptr<DDLogFormatter> formatter;
    DDLog::runInOrder([&] { loggerQueue_->sync([&] { formatter = formatter_; }); });
    return formatter;
}

void DDAbstractLogger::setLogFormatter(std::shared_ptr<DDLogFormatter> formatter)
{
    auto self = std::static_pointer_cast<DDAbstractLogger>(weak_from_this().lock());
    if (!self) {
        // Not shared yet: still being made, so no other thread can see it.
        installFormatter(std::move(formatter));
        return;
    }
    DDLog::runInOrderAsynchronously([self = std::move(self), formatter = std::move(formatter)]() mutable {
        ThreadQueue& loggerQueue = *self->loggerQueue_;
        loggerQueue.async([self = std::move(self), formatter = std::move(formatter)]() mutable {
            self->installFormatter(std::move(formatter));
        });
    });
}

void DDAbstractLogger::installFormatter(std::shared_ptr<DDLogFormatter> formatter)
{
    if (formatter == formatter_)
        return;
    if (formatter_) {
        logging_internal::runReportingFailures(loggerName_, "willRemoveFromLogger",
            [&] { formatter_->willRemoveFromLogger(*this); });
    }
    {
        std::lock_guard lock(formatterMutex_);
        formatter_ = std::move(formatter);
    }
    if (formatter_)
        logging_internal::runReportingFailures(loggerName_, "didAddToLogger", [&] { formatter_->didAddToLogger(*this); });
}

void DDAbstractLogger::runInLoggingOrder(std::function<void()> step)
{
    LORVANE_ASSERT(!DDLog::isOnLoggingThread());
    DDLog::runInOrder(std::move(step));
}

void DDAbstractLogger::runInLoggingOrderAsynchronously(std::function<void()> step)
{
    DDLog::runInOrderAsynchronously(std::move(step));
}

void DDAbstractLogger::changeInLoggingOrder(std::function<void()> change)
{
    auto self = weak_from_this().lock();
    if (isOnInternalLoggerQueue() || !self) {
        change();
        return;
    }
    DDLog::runInOrderAsynchronously([self = std::move(self), change = std::move(change)]() mutable {
        auto queue = self->loggerQueue();
        queue->async([self = std::move(self), change = std::move(change)] { change(); });
    });
}

void DDAbstractLogger::readInLoggingOrder(const std::function<void()>& read)
{
    if (DDLog::isOnLoggingThread() || weak_from_this().expired()) {
        read();
        return;
    }
    runInLoggingOrder([&] { loggerQueue_->sync(read); });
}

bool DDAbstractLogger::isOnGlobalLoggingQueue() const
{
    return DDLog::loggingQueue().isCurrent();
}

bool DDAbstractLogger::isOnInternalLoggerQueue() const
{
    return loggerQueue_->isCurrent();
}

}
