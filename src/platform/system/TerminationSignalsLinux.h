#pragma once

#include "platform/system/TerminationSignals.h"

#include <memory>

namespace lorvane {

// The signals of a Linux process: a handler of the process's own for each of
// the four (sigaction; a program started later gets the default actions
// back when it runs its own executable) writes the signal to a pipe, and a
// thread of this service reads it and tells the handler on the runtime's main
// queue (Runtime::shared() when the signal arrives).
class LinuxTerminationSignals final : public TerminationSignals {
public:
    LinuxTerminationSignals();
    ~LinuxTerminationSignals() override;
    LinuxTerminationSignals(const LinuxTerminationSignals&) = delete;
    LinuxTerminationSignals& operator=(const LinuxTerminationSignals&) = delete;

    void setHandler(Handler handler) override;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}
