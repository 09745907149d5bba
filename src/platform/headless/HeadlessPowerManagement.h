#pragma once

#include "platform/headless/HandlerList.h"
#include "platform/ui/PowerManagement.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class HeadlessWorkspace;

// Sleep on the headless machine. A test asks for idle sleep (the program
// may refuse it), forces sleep and wakes the machine; the power messages go
// to the registered handlers at once, in registration order; waking also
// tells the workspace (didWake, screensDidWake).
//
// Threads: main thread only. Lifetime: borrows the workspace.
class HeadlessPowerManagement final : public PowerManagement {
public:
    explicit HeadlessPowerManagement(HeadlessWorkspace& workspace);
    ~HeadlessPowerManagement() override;

    // The machine's side -----------------------------------------------------------
    // The system would sleep for idleness: asks every handler; sleeps (and
    // returns true) unless one cancels.
    bool requestIdleSleep();
    // Sleeps without asking (the lid was closed).
    void forceSleep();
    void wake();
    bool isAsleep() const { return asleep_; }
    void setRegistrationRefused(bool refused) { registrationRefused_ = refused; }
    void setAssertionsRefused(bool refused) { assertionsRefused_ = refused; }
    // The names of the assertions held now, by identifier.
    const std::map<PowerAssertionId, std::string>& assertions() const { return assertions_; }

    // PowerManagement --------------------------------------------------------------------
    [[nodiscard]] std::optional<PowerAssertionId> preventDisplaySleep(const std::string& name) override;
    void releaseAssertion(PowerAssertionId assertion) override;
    [[nodiscard]] std::unique_ptr<SystemPowerRegistration> registerForSystemPower(PowerHandler handler) override;

private:
    // Tells every handler; true when none cancelled.
    bool tell(SystemPowerMessage message);

    HeadlessWorkspace& workspace_;
    HandlerList<SystemPowerRegistration, PowerHandler> handlers_;
    std::map<PowerAssertionId, std::string> assertions_;
    PowerAssertionId nextAssertion_ = 1;
    bool asleep_ = false;
    bool registrationRefused_ = false;
    bool assertionsRefused_ = false;
};

}
