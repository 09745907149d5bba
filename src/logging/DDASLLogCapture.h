#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

// Captures the process's own messages from the system log and hands them to
// the loggers, as if logged here: on Linux the journal, where journald keeps
// what the process sent to syslog (SystemLogReader).
//
// start() reads, on a thread of its own, every entry of this process from the
// start time on, and then each new one as it comes. Each becomes a message
// with its own text and time, the flag of its priority (error for 0 to 2,
// delivered synchronously; warning for 3, info for 4, debug for 5, verbose
// above, asynchronously), the level captureLogLevel() and the file
// "DDASLLogCapture", which the system-log logger never sends back; it is
// logged when its flag is in captureLogLevel().
//
// Where the journal cannot be read (no journald, no permission) the capture
// says so once per process and stays off.
//
// Threads: any thread may call any function; start() and stop() return at
// once (stop() waits only for the capture thread to see it).
class DDASLLogCapture {
public:
    static constexpr const char* kFileName = "DDASLLogCapture";

    // Starts capturing; nothing when already running.
    static void start();
    // Stops capturing; nothing when not running.
    static void stop();
    static bool isRunning();

    // The flags that are captured; default 31 (every flag).
    static uint64_t captureLogLevel();
    static void setCaptureLogLevel(uint64_t level);

    // Reads the journal files of `directory` instead of the machine's journal
    // (nullopt: the machine's), and makes the next start report an unreadable
    // journal again.
    static void setJournalDirectoryForTesting(std::optional<std::string> directory);
};

}
