#pragma once

#include <cstdint>
#include <functional>

namespace lorvane {

// The process runs again after a stop: it got SIGCONT, which every stopped
// process gets when it is continued (SIGSTOP, the terminal's Ctrl+Z, a
// debugger's stop), from `senderPID` (0: the kernel) of user `senderUID`.
// SIGCONT may also be sent to a process that was not stopped.
struct ProcessContinued {
    int32_t senderPID = 0;
    uint32_t senderUID = 0;

    bool operator==(const ProcessContinued&) const = default;
};

// The stops of the process, told when it runs again. A stop itself cannot
// be caught (SIGSTOP) or is the terminal's (SIGTSTP, SIGTTIN, SIGTTOU); every
// one ends with SIGCONT, or with the process killed.
//
// Threads: setHandler on the main thread; the handler runs on the main queue.
// Lifetime: the handler is dropped by setHandler(nullptr) or the service's
// end; a continue told after that reaches nobody.
class ProcessStops {
public:
    using Handler = std::function<void(const ProcessContinued&)>;

    virtual ~ProcessStops() = default;

    // From now on each SIGCONT that reaches the process is told to the
    // handler, on the main queue; the process goes on as it does anyway. A
    // null handler gives the signal its default action back. The programs
    // the process starts get the default action whatever is set.
    virtual void setHandler(Handler handler) = 0;
};

}
