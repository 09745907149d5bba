#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvane {

// The system's power messages, in the order a sleep goes: asked whether it
// may sleep (idle sleep only), will sleep, will power on, has powered on.
enum class SystemPowerMessage { CanSystemSleep, SystemWillSleep, SystemWillPowerOn, SystemHasPoweredOn };
// The answer to CanSystemSleep; the other messages ignore it.
enum class SleepReply { Allow, Cancel };

using PowerAssertionId = uint32_t;

// Keeps a registration for the system's power messages for as long as it lives.
class SystemPowerRegistration {
public:
    virtual ~SystemPowerRegistration() = default;
};

// Sleep and display sleep as the program controls them.
//
// Threads: main thread only; power messages arrive on the main thread.
class PowerManagement {
public:
    using PowerHandler = std::function<SleepReply(SystemPowerMessage)>;

    virtual ~PowerManagement() = default;

    // Keeps the display awake until released; nullopt when the system refused.
    [[nodiscard]] virtual std::optional<PowerAssertionId> preventDisplaySleep(const std::string& name) = 0;
    virtual void releaseAssertion(PowerAssertionId assertion) = 0;
    // Null when the system refused the registration.
    [[nodiscard]] virtual std::unique_ptr<SystemPowerRegistration> registerForSystemPower(PowerHandler handler) = 0;
};

}
