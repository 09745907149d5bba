#pragma once

#include <memory>
#include <string>

namespace lorvane {

class DDLogFormatter;
class DDLogMessage;
class ThreadQueue;

// A destination of log messages, registered with DDLog (as a rule through the
// base class DDAbstractLogger). DDLog calls logMessage, didAddLogger,
// willRemoveLogger and flush on the logger's queue only, one call at a time.
//
// Code that runs on a logger's queue must not wait on the logging queue: a
// logger reports its own failures on the console (ConsoleLog), never through
// DDLog. The waiting calls of DDLog detect this case and do not wait (see DDLog).
//
// Loggers are held in std::shared_ptr: DDLog keeps a reference from addLogger
// until the removal has run on the logger's queue.
class DDLogger : public std::enable_shared_from_this<DDLogger> {
public:
    virtual ~DDLogger() = default;

    // Writes one message. Runs on the logger's queue.
    virtual void logMessage(const DDLogMessage& message) = 0;
    virtual std::shared_ptr<DDLogFormatter> logFormatter() = 0;
    virtual void setLogFormatter(std::shared_ptr<DDLogFormatter> formatter) = 0;

    // Run on the logger's queue after the logger was registered and before it is
    // taken off. Nothing happens by default.
    virtual void didAddLogger() { }
    virtual void willRemoveLogger() { }
    // Writes out what the logger holds back; DDLog::flushLog waits for it.
    // Nothing to do by default.
    virtual void flush() { }

    // The queue the logger's work runs on; null (the default) lets DDLog make a
    // serial queue labelled with loggerName().
    virtual std::shared_ptr<ThreadQueue> loggerQueue() { return nullptr; }
    // A name for the logger and its queue; empty by default.
    virtual std::string loggerName() const { return {}; }
};

}
