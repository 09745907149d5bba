#pragma once

#include "platform/system/PowerSources.h"
#include "platform/system/SystemRoots.h"

namespace lorvane {

// The power supplies the kernel lists in /sys/class/power_supply: a battery
// whose scope is "Device" belongs to a peripheral, any other battery to the
// machine; mains, USB and wireless chargers are external power.
class PowerSourcesLinux final : public PowerSources {
public:
    explicit PowerSourcesLinux(SystemRoots roots = {});

    std::vector<PowerSource> sources() override;

private:
    SystemRoots roots_;
};

}
