#pragma once

#include "logging/core/DDAbstractLogger.h"

#include <memory>

namespace lorvane {

// A logger that sends each message to the system log (syslog): errors as
// critical (priority 2), warnings as errors (3), info as warnings (4), every
// other flag as notices (5); the text is the formatter's line, else the
// message. Messages whose file is "DDASLLogCapture" came from the system log
// and are never sent back to it.
//
// Threads: messages are written on the logger queue.
class DDASLLogger : public DDAbstractLogger {
public:
    static constexpr const char* kLoggerName = "org.tarnwick.aslLogger";

    // The process's system-log logger, made on first use.
    static std::shared_ptr<DDASLLogger> sharedInstance();

    void logMessage(const DDLogMessage& message) override;

private:
    DDASLLogger();
};

}
