#pragma once

#include <functional>
#include <string_view>

namespace lorvane {

// The signals that ask the process to end: Ctrl+C in its terminal (SIGINT),
// Ctrl+\ (SIGQUIT), another program or the session's end (SIGTERM), the end
// of its terminal or login session (SIGHUP).
enum class TerminationSignal { Interrupt, Quit, Terminate, Hangup };

// "SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP".
std::string_view terminationSignalName(TerminationSignal signal);

// The process's own handling of those signals.
//
// Threads: setHandler on the main thread; the handler runs on the main queue.
// Lifetime: the handler is dropped by setHandler(nullptr) or the service's
// end; a signal told after that reaches nobody.
class TerminationSignals {
public:
    using Handler = std::function<void(TerminationSignal)>;

    virtual ~TerminationSignals() = default;

    // From now on each of the four signals that reaches the process is told
    // to the handler, on the main queue, and does nothing else (the process
    // goes on). A null handler gives them their default action back. The
    // programs the process starts get the default actions whatever is set.
    virtual void setHandler(Handler handler) = 0;
};

}
