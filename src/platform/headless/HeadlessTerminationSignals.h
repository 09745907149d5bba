#pragma once

#include "platform/system/TerminationSignals.h"

#include <memory>

namespace lorvane {

// The simulated machine's signals: a test delivers one, as the session or
// another program would send it.
//
// Threads: main thread only; the handler is told on the shared runtime's
// main queue.
class HeadlessTerminationSignals final : public TerminationSignals {
public:
    HeadlessTerminationSignals() = default;
    HeadlessTerminationSignals(const HeadlessTerminationSignals&) = delete;
    HeadlessTerminationSignals& operator=(const HeadlessTerminationSignals&) = delete;

    void setHandler(Handler handler) override;

    // The signal reaches the process: told to the handler on the main queue
    // when there is one; false when there is none (the process would end).
    bool deliver(TerminationSignal signal);

private:
    std::shared_ptr<Handler> handler_;
};

}
