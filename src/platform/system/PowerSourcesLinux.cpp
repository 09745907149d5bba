#include "platform/system/PowerSourcesLinux.h"

#include "platform/system/LinuxFiles.h"

#include <algorithm>
#include <cstdlib>

namespace lorvane {
namespace {

std::optional<double> readNumber(const std::string& path)
{
    std::string text = linuxfiles::readTrimmed(path);
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

// The charge in energy (microwatt hours) or, where the battery counts it so,
// in charge (microampere hours), else the capacity in percent; the time to
// empty from the present draw while it discharges.
void readCharge(const std::string& folder, PowerSource& source)
{
    for (const char* unit : { "energy", "charge" }) {
        std::optional<double> now = readNumber(folder + unit + "_now");
        std::optional<double> full = readNumber(folder + unit + "_full");
        if (now && full) {
            source.currentCapacity = now;
            source.maxCapacity = full;
            std::optional<double> draw = readNumber(folder + (std::string(unit) == "energy" ? "power_now" : "current_now"));
            if (draw && *draw > 0 && linuxfiles::readTrimmed(folder + "status") == "Discharging")
                source.secondsToEmpty = *now / *draw * 3600;
            return;
        }
    }
    if (std::optional<double> percent = readNumber(folder + "capacity")) {
        source.currentCapacity = percent;
        source.maxCapacity = 100;
    }
}

}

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
        if (source.kind == PowerSource::Kind::ExternalPower)
            source.online = linuxfiles::readTrimmed(folder + name + "/online") == "1";
        if (source.kind == PowerSource::Kind::InternalBattery || source.kind == PowerSource::Kind::DeviceBattery)
            readCharge(folder + name + "/", source);
        sources.push_back(std::move(source));
    }
    return sources;
}

}
