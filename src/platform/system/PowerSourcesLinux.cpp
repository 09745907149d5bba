#include "platform/system/PowerSourcesLinux.h"

#include "platform/system/LinuxFiles.h"

#include <algorithm>

namespace lorvane {

PowerSourcesLinux::PowerSourcesLinux(SystemRoots roots)
    : roots_(std::move(roots))
{
}

std::vector<PowerSource> PowerSourcesLinux::sources()
{
    std::string folder = roots_.sys + "/class/power_supply/";
    std::vector<std::string> names = linuxfiles::list(folder);
    std::sort(names.begin(), names.end());
    std::vector<PowerSource> sources;
    for (const auto& name : names) {
        std::string type = linuxfiles::readTrimmed(folder + name + "/type");
        if (type.empty())
            continue;
        PowerSource source;
        source.name = name;
        if (type == "Battery")
            source.kind = linuxfiles::readTrimmed(folder + name + "/scope") == "Device"
                ? PowerSource::Kind::DeviceBattery
                : PowerSource::Kind::InternalBattery;
        else if (type == "Mains" || type == "USB" || type == "Wireless")
            source.kind = PowerSource::Kind::ExternalPower;
        // Supplies that do not say whether they are present are.
        source.present = linuxfiles::readTrimmed(folder + name + "/present") != "0";
        sources.push_back(std::move(source));
    }
    return sources;
}

}
