#include "platform/headless/HeadlessTerminationSignals.h"

#include "platform/runtime/Runtime.h"

namespace lorvane {

void HeadlessTerminationSignals::setHandler(Handler handler)
{
    handler_ = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

bool HeadlessTerminationSignals::deliver(TerminationSignal signal)
{
    if (!handler_)
        return false;
    Runtime::shared().mainQueue().async([handler = std::weak_ptr<Handler>(handler_), signal] {
        if (std::shared_ptr<Handler> told = handler.lock())
            (*told)(signal);
    });
    return true;
}

}
