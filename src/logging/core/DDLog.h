#pragma once

#include "platform/core/Value.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lorvane {

class DDLogMessage;
class DDLogger;
class ThreadQueue;

// The process's one logging entry point. Call sites use the macros of
// logging/core/Log.h, which test the log mask first and then call log().
//
// Every message is formatted on the caller's thread, queued on one serial
// logging queue and handed, in queue order, to every registered logger whose
// mask shares a bit with the message's flag; each logger runs on its own serial
// queue. Messages are handed to the logger queues in runs, in order, without
// waiting for the loggers to write them: every logger sees every message in
// queue order, and a synchronous message returns once every logger has
// written it. At most kMaximumOutstandingMessages messages are queued or
// being written; a producer blocks until one is written by every logger. The logging queue and the logger queues are
// ThreadQueues: they run on threads of their own whatever Runtime is installed.
//
// Until the first logger is registered, messages go to the console (standard
// error, see ConsoleLog) so that nothing logged before the program's own log
// exists is lost. Once a logger has been registered, messages logged while none
// is registered are dropped (logging switched off by the settings).
//
// Waiting calls (a synchronous log, flushLog, allLoggers) made on the logging
// queue or on a logger's queue would wait on themselves. They do not wait there:
// a synchronous message is queued like an asynchronous one, flushLog schedules
// the flush and returns, allLoggers answers from a copy of the registry. Such
// messages do not count against the limit of outstanding messages either.
//
// Any thread may call any function. The state is made on first use and lives to
// the end of the process; at normal process exit the loggers are flushed.
class DDLog {
public:
    // The mask of a logger registered without one: every flag.
    static constexpr uint64_t kLogLevelAll = ~uint64_t { 0 };
    static constexpr std::ptrdiff_t kMaximumOutstandingMessages = 1000;

    // Formats the message with `format` and its arguments (printf rules) on the
    // calling thread and queues it. `file` and `function` are borrowed: pass
    // texts that live as long as the program (__FILE__, the function-name
    // literal). A null format does nothing. Asynchronous NO returns only after
    // every logger has written the message and every message queued before it.
    static void log(bool asynchronous, uint64_t level, uint64_t flag, int32_t context, const char* file,
        const char* function, int32_t line, const Value& tag, const char* format, ...)
        __attribute__((format(printf, 9, 10)));
    // The same with a ready argument list.
    static void logArgs(bool asynchronous, uint64_t level, uint64_t flag, int32_t context, const char* file,
        const char* function, int32_t line, const Value& tag, const char* format, va_list args)
        __attribute__((format(printf, 9, 0)));
    // Queues a message made by the caller.
    static void log(bool asynchronous, DDLogMessage message);
    // The common path of the entry points above.
    static void queueLogMessage(DDLogMessage message, bool asynchronously);

    // Registers `logger` for every flag, or for the flags of `withLogLevel`.
    // Returns at once; messages logged after the call reach the logger. The same
    // logger registered twice receives each message twice. Null does nothing.
    static void addLogger(std::shared_ptr<DDLogger> logger);
    static void addLogger(std::shared_ptr<DDLogger> logger, uint64_t withLogLevel);
    // Takes off the first registration of `logger` (none: nothing happens), or
    // every logger. Returns at once; messages logged before the call still reach
    // the logger.
    static void removeLogger(const std::shared_ptr<DDLogger>& logger);
    static void removeAllLoggers();
    // The registered loggers in registration order.
    static std::vector<std::shared_ptr<DDLogger>> allLoggers();
    // Returns once every message queued before the call has been handed to all
    // loggers and every logger's flush() has run.
    static void flushLog();
    // The serial logging queue, for loggers and file managers that must run work
    // on it. Such work must not wait on the logging queue itself.
    static ThreadQueue& loggingQueue();
    // Flushes the loggers; called at process exit.
    static void applicationWillTerminate();

    // Whether the calling code runs on the logging queue or on a logger's queue,
    // where it must not wait on the logging queue.
    static bool isOnLoggingThread();

    // Takes off every logger, waits for that, and goes back to the state before
    // the first registration (messages go to the console again; logger
    // failures are reported afresh).
    static void resetForTesting();
    // Hands messages and flushes to loggers one after another as on a
    // single-processor host (count below 2), or to all loggers at once.
    static void setNumProcessorsForTesting(unsigned count);

private:
    friend class DDAbstractLogger;
    // Marks the thread of `queue` as a logger queue for isOnLoggingThread().
    static void adoptLoggerQueue(ThreadQueue& queue);
    // Runs `step` on the logging queue after every message and step queued
    // before it. The first waits for it (except on a logging thread).
    static void runInOrder(std::function<void()> step);
    static void runInOrderAsynchronously(std::function<void()> step);
};

}
