#pragma once

#include "platform/system/ProcessStops.h"

#include <memory>

namespace lorvane {

// The simulated machine's stops: a test continues the process, as a shell's
// "fg", kill -CONT or a debugger would after a stop.
//
// Threads: main thread only; the handler is told on the shared runtime's
// main queue.
class HeadlessProcessStops final : public ProcessStops {
public:
    HeadlessProcessStops() = default;
    HeadlessProcessStops(const HeadlessProcessStops&) = delete;
    HeadlessProcessStops& operator=(const HeadlessProcessStops&) = delete;

    void setHandler(Handler handler) override;

    // SIGCONT reaches the process: told to the handler on the main queue
    // when there is one; false when there is none.
    bool deliver(const ProcessContinued& continued);

private:
    std::shared_ptr<Handler> handler_;
};

}
