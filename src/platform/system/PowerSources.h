#pragma once

#include "platform/core/Error.h"
#include "platform/runtime/Runtime.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// One source of power of the machine.
struct PowerSource {
    enum class Kind {
        InternalBattery, // the machine's own battery (a portable computer)
        ExternalPower,   // mains adapter, USB power delivery
        DeviceBattery,   // the battery of a peripheral (a wireless mouse or keyboard)
        Other,           // uninterruptible power supplies and whatever else
    };

    std::string name; // the system's name for it, e.g. "BAT0", "AC"
    Kind kind = Kind::Other;
    // Whether it is there: a laptop's empty battery bay reports a battery that
    // is not present.
    bool present = false;
    // A battery's charge now and when full, in one unit; nullopt when the
    // system does not say.
    std::optional<double> currentCapacity;
    std::optional<double> maxCapacity;
    // External power: whether it supplies the machine now.
    bool online = false;
    // A battery that discharges: the seconds it lasts; nullopt when unknown.
    std::optional<double> secondsToEmpty;

    bool operator==(const PowerSource&) const = default;
};

// The remaining-time estimate's two special values.
inline constexpr double kPowerTimeRemainingUnknown = -1;
inline constexpr double kPowerTimeRemainingUnlimited = -2; // on external power

// Battery warning levels.
inline constexpr int kBatteryWarningNone = 1;
inline constexpr int kBatteryWarningEarly = 2; // at most 22 percent left
inline constexpr int kBatteryWarningFinal = 3; // at most 10 minutes left

// An observation of the power sources; destroying it ends the observation.
//
// Threads: may be destroyed on any thread; once the destructor has returned
// the handler is never started again (a handler that is running finishes).
class PowerSourceObservation {
public:
    virtual ~PowerSourceObservation();
};

// The power sources of the machine.
//
// Threads: every method may be called from any thread; each call reads afresh.
class PowerSources {
public:
    virtual ~PowerSources();

    // Every source the system reports; empty when it reports none (most
    // desktops) or cannot be read.
    virtual std::vector<PowerSource> sources() = 0;

    // Runs `handler` on `queue` after a power source changed: plugged in or
    // out, charging or discharging, its charge. The handler is only told that
    // something changed; it reads sources() again. Changes that come while a
    // run is queued merge into it. The queue is kept alive by the
    // observation. Null, with the error, when the system cannot report changes.
    [[nodiscard]] virtual std::unique_ptr<PowerSourceObservation> observeChanges(
        std::shared_ptr<DispatchQueue> queue, Task handler, Error* error)
        = 0;

    // Whether a present internal battery exists: the machine is portable and
    // has a keyboard and pointing device of its own.
    bool hasInternalBattery();
    // Seconds until the machine's battery is empty: kPowerTimeRemainingUnlimited
    // while external power supplies it, kPowerTimeRemainingUnknown when
    // nothing says.
    double timeRemainingEstimate();
    // How low the machine's battery is (kBatteryWarning...).
    int batteryWarningLevel();
};

}
