#include "logging/core/SessionStateLog.h"

#include "global/QVTSessionState.h"
#include "logging/core/Log.h"

namespace lorvane {

void installSessionStateLog()
{
    QVTSessionState::setLogSink([](uint64_t flag, const std::string& text) {
        const uint64_t mask = logging_detail::callSiteLogMask();
        if (!(mask & flag))
            return;
        DDLog::log(/*asynchronous=*/flag != MyGlobals::kLogFlagError, mask, flag, 0, __FILE__, "QVTSessionState", __LINE__,
            Value(), "%s", text.c_str());
    });
}

}
