#pragma once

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

// The power sources of the machine.
//
// Threads: every method may be called from any thread; each call reads afresh.
class PowerSources {
public:
    virtual ~PowerSources();

    // Every source the system reports; empty when it reports none (most
    // desktops) or cannot be read.
    virtual std::vector<PowerSource> sources() = 0;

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
