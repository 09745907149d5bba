#pragma once

#include "logging/core/DDLogger.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lorvane {

// The base class of loggers: a formatter slot and a serial queue of the
// logger's own (a ThreadQueue labelled with the logger's name), on which DDLog
// runs logMessage and the other logger calls, and on which the formatter is
// installed and called.
//
// Subclasses override logMessage (here it does nothing) and read the formatter
// through formatter() on the logger queue. The logger must be owned by a
// std::shared_ptr once it is registered or given a formatter after
// construction; it may be released on any thread, its own queue included.
class DDAbstractLogger : public DDLogger {
public:
    void logMessage(const DDLogMessage& message) override { }

    // The current formatter. From outside the logging threads the answer comes
    // after every earlier setLogFormatter has taken effect (it waits on the
    // logging queue and then on the logger queue); on the logging queue or a
    // logger queue it is read at once without waiting.
    std::shared_ptr<DDLogFormatter> logFormatter() override;
    // Returns at once; the change takes effect on the logger queue after every
    // message queued before. A formatter other than the current one is installed
    // there: the old one gets willRemoveFromLogger, the new one didAddToLogger.
    // Called from a subclass constructor, it installs the formatter at once.
    void setLogFormatter(std::shared_ptr<DDLogFormatter> formatter) override;

    std::shared_ptr<ThreadQueue> loggerQueue() override { return loggerQueue_; }
    std::string loggerName() const override { return loggerName_; }

    // Whether the calling code runs on DDLog's logging queue.
    bool isOnGlobalLoggingQueue() const;
    // Whether the calling code runs on this logger's queue.
    bool isOnInternalLoggerQueue() const;

protected:
    // `loggerName` names the logger and labels its queue.
    explicit DDAbstractLogger(std::string loggerName);

    // For subclasses' settings that live on the logger queue: `step` runs on
    // the logging queue after every message and step queued before it (and
    // typically hops on to the logger queue). runInLoggingOrder waits for the
    // step and must not be called on a logging thread (asserted: it would wait
    // on itself); runInLoggingOrderAsynchronously returns at once.
    static void runInLoggingOrder(std::function<void()> step);
    static void runInLoggingOrderAsynchronously(std::function<void()> step);

    // Runs `change` on the logger queue after every message and change queued
    // before it, and returns at once: directly when called on the logger
    // queue, or before the logger is owned by a std::shared_ptr (nothing else
    // can see it then, so it runs on the calling thread); else through the
    // logging queue, keeping the logger alive until the change has run.
    void changeInLoggingOrder(std::function<void()> change);
    // Runs `read` on the logger queue after every change queued before it and
    // waits for it. On a logging thread, or before the logger is owned by a
    // std::shared_ptr, it runs at once on the calling thread (it must then
    // read only what any thread may read, such as atomics).
    void readInLoggingOrder(const std::function<void()>& read);
    template <typename T>
    T readInLoggingOrder(const std::atomic<T>& setting)
    {
        T value {};
        readInLoggingOrder([&] { value = setting.load(); });
        return value;
    }

    // The formatter, for code running on the logger queue; may be null.
    const std::shared_ptr<DDLogFormatter>& formatter() const { return formatter_; }

private:
    void installFormatter(std::shared_ptr<DDLogFormatter> formatter);

    std::string loggerName_;
    std::shared_ptr<ThreadQueue> loggerQueue_;
    // Written only on the logger queue, under the lock; read there freely and
    // elsewhere under the lock.
    mutable std::mutex formatterMutex_;
    std::shared_ptr<DDLogFormatter> formatter_;
};

}
