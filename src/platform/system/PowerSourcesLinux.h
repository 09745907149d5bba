#pragma once

#include "platform/system/PowerSources.h"
#include "platform/system/SystemRoots.h"

namespace lorvane {

// The power supplies the kernel lists in /sys/class/power_supply: a battery
// whose scope is "Device" belongs to a peripheral, any other battery to the
// machine; mains, USB and wireless chargers are external power. Changes are
// the kernel's device events of the subsystem "power_supply" (plugging the
// adapter in or out, a battery's state and charge), and writes into the
// folder's files where it is an ordinary folder.
class PowerSourcesLinux final : public PowerSources {
public:
    // For the end-to-end roads: a folder that imitates the kernel's /sys,
    // read for the power supplies alone (the dock's battery item is all that
    // depends on them), when the variable names one.
    static constexpr const char* kSysEnvironmentVariable = "LORVANE_POWER_SUPPLY_SYS";

    explicit PowerSourcesLinux(SystemRoots roots = {});

    std::vector<PowerSource> sources() override;
    [[nodiscard]] std::unique_ptr<PowerSourceObservation> observeChanges(
        std::shared_ptr<DispatchQueue> queue, Task handler, Error* error) override;

private:
    SystemRoots roots_;
};

}
