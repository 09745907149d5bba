#pragma once

#include "platform/system/TerminationSignals.h"

#include <memory>

namespace lorvane {

// The signals of a Linux process: a handler of the process's own for each of
// the four (sigaction; a program started later gets the default actions
// back when it runs its own executable) writes the signal to the process's
// signal pipe (SignalPipeLinux.h), whose thread tells the handler on the
// runtime's main queue (Runtime::shared() when the signal arrives), in the
// order the signals came, also among those of ProcessStops.
class LinuxTerminationSignals final : public TerminationSignals {
public:
    LinuxTerminationSignals();
    ~LinuxTerminationSignals() override;
    LinuxTerminationSignals(const LinuxTerminationSignals&) = delete;
    LinuxTerminationSignals& operator=(const LinuxTerminationSignals&) = delete;

    void setHandler(Handler handler) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}
