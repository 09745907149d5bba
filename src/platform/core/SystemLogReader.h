#pragma once

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// One message of the system log as read back.
struct SystemLogEntry {
    std::string message;
    // The system log's priority: 0 (emergency) to 7 (debug).
    int priority = 6;
    // When the system log took it.
    Date time;
};

// Reads back the system log's messages of one process: the stand-in for the
// platform's queries of its system log. On Linux the system log is the
// journal (journald keeps what processes send to syslog), read through
// libsystemd's sd-journal; a process may read its own user's entries.
//
// Threads: one thread uses a reader; interrupt() may be called from any
// thread while it waits.
class SystemLogReader {
public:
    // Opens the journal of this machine, or the journal files in `directory`,
    // for the entries of `processID` from `since` on. Fails (nullptr and an
    // Error) when there is no journal this process may read: no journald, no
    // journal files, no permission.
    [[nodiscard]] static std::unique_ptr<SystemLogReader> openForProcess(
        int64_t processID, Date since, const std::optional<std::string>& directory, Error* error);

    virtual ~SystemLogReader();

    // The process's entries that came since the last call (at the first, since
    // `since`), oldest first, at most `limit`; nullopt with an Error when the
    // journal cannot be read any more.
    virtual std::optional<std::vector<SystemLogEntry>> readNewEntries(size_t limit, Error* error) = 0;
    // Waits until the journal changes, `timeout` passes or interrupt() is called.
    virtual void waitForChanges(std::chrono::milliseconds timeout) = 0;
    // Ends the current or the next wait at once.
    virtual void interrupt() = 0;
};

}
