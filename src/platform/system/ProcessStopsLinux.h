#pragma once

#include "platform/system/ProcessStops.h"

#include <memory>

namespace lorvane {

// The stops of a Linux process: a handler of the process's own for SIGCONT
// writes it with its sender to the process's signal pipe
// (SignalPipeLinux.h), whose thread tells the handler on the runtime's main
// queue (Runtime::shared() when the signal arrives), in the order the
// signals came, also among the termination signals.
class ProcessStopsLinux final : public ProcessStops {
public:
    ProcessStopsLinux();
    ~ProcessStopsLinux() override;
    ProcessStopsLinux(const ProcessStopsLinux&) = delete;
    ProcessStopsLinux& operator=(const ProcessStopsLinux&) = delete;

    void setHandler(Handler handler) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}
