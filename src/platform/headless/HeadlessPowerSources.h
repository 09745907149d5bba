#pragma once

#include "platform/system/PowerSources.h"

#include <mutex>

namespace lorvane {

// Scripted power sources for tests: what setSources() was given, at first
// none (a desktop without a battery).
//
// Threads: every method may be called from any thread.
class HeadlessPowerSources final : public PowerSources {
public:
    void setSources(std::vector<PowerSource> sources);

    std::vector<PowerSource> sources() override;

private:
    std::mutex mutex_;
    std::vector<PowerSource> sources_;
};

}
