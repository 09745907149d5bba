#include "platform/system/ProcessStopsLinux.h"

#include "platform/system/SignalPipeLinux.h"

#include <csignal>

namespace lorvane {

namespace {

ProcessContinued continuedBy(const signalpipe::Received& received)
{
    return { received.senderPID, received.senderUID };
}

}

class ProcessStopsLinux::Impl {
public:
    signalpipe::MainQueueHandler<ProcessContinued> continues { { SIGCONT }, continuedBy };
};

ProcessStopsLinux::ProcessStopsLinux()
    : impl_(std::make_unique<Impl>())
{
}

ProcessStopsLinux::~ProcessStopsLinux() = default;

void ProcessStopsLinux::setHandler(Handler handler) { impl_->continues.setHandler(std::move(handler)); }

}
