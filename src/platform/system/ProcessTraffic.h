#pragma once

#include "platform/core/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The network bytes of one process.
struct ProcessTrafficCounters {
    int32_t pid = 0;
    std::string name; // the executable's file name (as ProcessEntry::name), for log lines
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;

    bool operator==(const ProcessTrafficCounters&) const = default;
};

// Per-process network traffic counters.
//
// The counters of a process are cumulative: they grow from one sample to the
// next for as long as the process runs, and start again when a pid is seen
// anew. What they cover depends on the system (coverage() tells); traffic
// the system does not attribute to a process is missing, never invented.
//
// Threads: every method may be called from any thread; samples are taken one
// at a time.
class ProcessTraffic {
public:
    static constexpr const char* kErrorDomain = "lorvane.traffic";

    virtual ~ProcessTraffic();

    // What the counters cover, for the log, e.g. "TCP connections of the
    // processes this user may inspect".
    virtual std::string coverage() = 0;

    // The counters of every process that has moved bytes, in ascending pid
    // order; nullopt with the error when the system cannot be asked (the
    // sample is then skipped, nothing is lost).
    [[nodiscard]] virtual std::optional<std::vector<ProcessTrafficCounters>> sample(Error* error) = 0;
};

}
