#include "platform/runtime/ScopedVirtualRuntime.h"

#include "platform/core/Assert.h"

namespace lorvane {

ScopedVirtualRuntime::ScopedVirtualRuntime(Date startWallTime)
    : runtime_(startWallTime)
    , previous_(Runtime::install(&runtime_))
{
}

ScopedVirtualRuntime::~ScopedVirtualRuntime()
{
    // Scopes must end in the reverse order of their start.
    Runtime* replaced = Runtime::install(previous_);
    LORVANE_ASSERT(replaced == &runtime_);
}

}
