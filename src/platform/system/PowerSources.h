#pragma once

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

    bool operator==(const PowerSource&) const = default;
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

    // Whether a present internal battery exists: the machine is portable and
    // has a keyboard and pointing device of its own.
    bool hasInternalBattery();
};

}
