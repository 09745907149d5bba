#include "platform/headless/HeadlessPowerManagement.h"

#include "platform/core/Assert.h"
#include "platform/headless/HeadlessWorkspace.h"

#include <utility>
#include <vector>

namespace lorvane {

HeadlessPowerManagement::HeadlessPowerManagement(HeadlessWorkspace& workspace)
    : workspace_(workspace)
{
}

HeadlessPowerManagement::~HeadlessPowerManagement() = default;

bool HeadlessPowerManagement::requestIdleSleep()
{
    LORVANE_ASSERT(!asleep_);
    if (!tell(SystemPowerMessage::CanSystemSleep))
        return false;
    forceSleep();
    return true;
}

void HeadlessPowerManagement::forceSleep()
{
    LORVANE_ASSERT(!asleep_);
    asleep_ = true;
    (void)tell(SystemPowerMessage::SystemWillSleep);
}

void HeadlessPowerManagement::wake()
{
    LORVANE_ASSERT(asleep_);
    asleep_ = false;
    (void)tell(SystemPowerMessage::SystemWillPowerOn);
    (void)tell(SystemPowerMessage::SystemHasPoweredOn);
    workspace_.wake();
}

std::optional<PowerAssertionId> HeadlessPowerManagement::preventDisplaySleep(const std::string& name)
{
    if (assertionsRefused_)
        return std::nullopt;
    const PowerAssertionId id = nextAssertion_++;
    assertions_[id] = name;
    return id;
}

void HeadlessPowerManagement::releaseAssertion(PowerAssertionId assertion) { assertions_.erase(assertion); }

std::unique_ptr<SystemPowerRegistration> HeadlessPowerManagement::registerForSystemPower(PowerHandler handler)
{
    if (registrationRefused_)
        return nullptr;
    return handlers_.add(std::move(handler));
}

bool HeadlessPowerManagement::tell(SystemPowerMessage message)
{
    bool allowed = true;
    for (const auto& handler : handlers_.snapshot()) {
        if ((*handler)(message) == SleepReply::Cancel)
            allowed = false;
    }
    return allowed;
}

}
