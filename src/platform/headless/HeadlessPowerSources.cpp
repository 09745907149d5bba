#include "platform/headless/HeadlessPowerSources.h"

namespace lorvane {

void HeadlessPowerSources::setSources(std::vector<PowerSource> sources)
{
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
}

std::vector<PowerSource> HeadlessPowerSources::sources()
{
    std::lock_guard lock(mutex_);
    return sources_;
}

}
