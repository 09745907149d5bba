#pragma once

#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lorvane {

// The system console: standard error, one line per call, in the form
// "2026-12-09 08:46:41.123 lorvane[4711:1a03] text" (local time, process name,
// process id, thread id in hexadecimal).
//
// Loggers report their own failures here, never through DDLog (a logger that
// logged through DDLog would wait on itself or feed itself), and DDLog writes
// here what is logged before the first logger is registered. Any thread may
// call it; each line is written in one piece.
//
// The desktop program, whose standard error may end where the candidate reads
// it, sends these lines to the system log instead (its text alone: the
// system log stamps time and process itself).
class ConsoleLog {
public:
    enum class Destination { StandardError, SystemLog };
    // Where the lines go from now on; StandardError until set.
    static void setDestination(Destination destination);

    // Formats with printf rules; a trailing line feed of the text is dropped.
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Writes `text` with the given time and thread.
    static void write(Date timestamp, uint32_t threadID, std::string_view text);

    // Sends every line (without its line feed) to `capture` instead of its
    // destination; an empty function restores the destination.
    static void setCaptureForTesting(std::function<void(const std::string& line)> capture);
};

}
