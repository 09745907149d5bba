#include "platform/headless/HeadlessPowerManagement.h"

#include "platform/core/Assert.h"
#include "platform/headless/HeadlessWorkspace.h"

#include <utility>
#include <vector>

namespace lorvane {

struct HeadlessPowerManagement::Handlers {
    std::map<uint64_t, std::shared_ptr<PowerHandler>> byId; // in registration order
    uint64_t nextId = 1;
};

class HeadlessPowerManagement::Registration final : public SystemPowerRegistration {
public:
    Registration(std::weak_ptr<Handlers> handlers, uint64_t id)
        : handlers_(std::move(handlers))
        , id_(id)
    {
    }
    ~Registration() override
    {
        if (std::shared_ptr<Handlers> handlers = handlers_.lock())
            handlers->byId.erase(id_);
    }

private:
    std::weak_ptr<Handlers> handlers_;
    uint64_t id_;
};

HeadlessPowerManagement::HeadlessPowerManagement(HeadlessWorkspace& workspace)
    : workspace_(workspace)
    , handlers_(std::make_shared<Handlers>())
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
    const uint64_t id = handlers_->nextId++;
    handlers_->byId[id] = std::make_shared<PowerHandler>(std::move(handler));
    return std::make_unique<Registration>(handlers_, id);
}

bool HeadlessPowerManagement::tell(SystemPowerMessage message)
{
    bool allowed = true;
    std::vector<std::shared_ptr<PowerHandler>> handlers;
    for (const auto& [id, handler] : handlers_->byId)
        handlers.push_back(handler);
    for (const auto& handler : handlers) {
        if ((*handler)(message) == SleepReply::Cancel)
            allowed = false;
    }
    return allowed;
}

}
