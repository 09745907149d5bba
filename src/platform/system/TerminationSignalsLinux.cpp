#include "platform/system/TerminationSignalsLinux.h"

#include "platform/system/SignalPipeLinux.h"

#include <csignal>

namespace lorvane {

namespace {

TerminationSignal terminationSignalOf(const signalpipe::Received& received)
{
    switch (received.number) {
    case SIGINT:
        return TerminationSignal::Interrupt;
    case SIGQUIT:
        return TerminationSignal::Quit;
    case SIGHUP:
        return TerminationSignal::Hangup;
    default:
        return TerminationSignal::Terminate;
    }
}

}

std::string_view terminationSignalName(TerminationSignal signal)
{
    switch (signal) {
    case TerminationSignal::Interrupt:
        return "SIGINT";
    case TerminationSignal::Quit:
        return "SIGQUIT";
    case TerminationSignal::Terminate:
        return "SIGTERM";
    case TerminationSignal::Hangup:
        return "SIGHUP";
    }
    return "SIGTERM";
}

class LinuxTerminationSignals::Impl {
public:
    signalpipe::MainQueueHandler<TerminationSignal> signals { { SIGINT, SIGQUIT, SIGTERM, SIGHUP },
        terminationSignalOf };
};

LinuxTerminationSignals::LinuxTerminationSignals()
    : impl_(std::make_unique<Impl>())
{
}

LinuxTerminationSignals::~LinuxTerminationSignals() = default;

void LinuxTerminationSignals::setHandler(Handler handler) { impl_->signals.setHandler(std::move(handler)); }

}
