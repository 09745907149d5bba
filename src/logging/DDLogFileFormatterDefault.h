#pragma once

#include "logging/core/DDLogFormatter.h"

#include <mutex>
#include <optional>
#include <string>

namespace lorvane {

// The file logger's line: the message's time stamp in local time as
// "yyyy/MM/dd HH:mm:ss:SSS", two blanks, the message text, e.g.
// "2025/01/02 04:04:05:678  Exam started". No line feed (the file logger adds it).
//
// Threads: may be shared by loggers on several queues (it guards its cache of
// the current second's text).
class DDLogFileFormatterDefault final : public DDLogFormatter {
public:
    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override;

private:
    std::mutex mutex_;
    // The stamp down to the second, remade when the second changes.
    double cachedSecond_ = -1;
    std::string cachedStamp_;
};

}
