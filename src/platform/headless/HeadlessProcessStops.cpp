#include "platform/headless/HeadlessProcessStops.h"

#include "platform/runtime/Runtime.h"

namespace lorvane {

void HeadlessProcessStops::setHandler(Handler handler)
{
    handler_ = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

bool HeadlessProcessStops::deliver(const ProcessContinued& continued)
{
    if (!handler_)
        return false;
    Runtime::shared().mainQueue().async([handler = std::weak_ptr<Handler>(handler_), continued] {
        if (std::shared_ptr<Handler> told = handler.lock())
            (*told)(continued);
    });
    return true;
}

}
