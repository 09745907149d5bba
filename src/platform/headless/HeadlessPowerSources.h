#pragma once

#include "platform/system/PowerSources.h"

#include <mutex>
#include <vector>

namespace lorvane {

class QueuedHandler;

// Scripted power sources for tests: what setSources() was given, at first
// none (a desktop without a battery). Setting them tells every observer, as
// the system does when a power source changes.
//
// Threads: every method may be called from any thread.
class HeadlessPowerSources final : public PowerSources {
public:
    void setSources(std::vector<PowerSource> sources);

    std::vector<PowerSource> sources() override;
    [[nodiscard]] std::unique_ptr<PowerSourceObservation> observeChanges(
        std::shared_ptr<DispatchQueue> queue, Task handler, Error* error) override;

private:
    std::mutex mutex_;
    std::vector<PowerSource> sources_;
    std::vector<std::weak_ptr<QueuedHandler>> observers_;
};

}
