#include "platform/system/System.h"

#include "platform/system/AssessmentMode.h"
#include "platform/system/Bluetooth.h"
#include "platform/system/Cameras.h"
#include "platform/system/CodeSigning.h"
#include "platform/system/LinuxSystem.h"
#include "platform/system/MediaAccess.h"
#include "platform/system/NetworkInterfaces.h"
#include "platform/system/PowerSources.h"
#include "platform/system/ProcessTraffic.h"
#include "platform/system/Processes.h"
#include "platform/system/SystemFacts.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace lorvane {

namespace {

std::atomic<System*> gInstalled { nullptr };

System& defaultSystem()
{
    // Never destroyed: threads that outlive main() may still ask it.
    static LinuxSystem* system = new LinuxSystem();
    return *system;
}

}

// static
System& System::shared()
{
    if (System* installed = gInstalled.load(std::memory_order_acquire))
        return *installed;
    return defaultSystem();
}

// static
System* System::install(System* system)
{
    return gInstalled.exchange(system, std::memory_order_acq_rel);
}

System::~System() = default;
Processes::~Processes() = default;
SystemFacts::~SystemFacts() = default;

std::string_view systemAgentName(SystemAgent agent)
{
    switch (agent) {
    case SystemAgent::ForceQuitWindow:
        return "Force Quit window";
    case SystemAgent::FontDownloadAgent:
        return "font-download agent";
    case SystemAgent::ScreenCaptureTool:
        return "screenshot tool";
    case SystemAgent::VoiceAssistant:
        return "voice assistant";
    case SystemAgent::Dictation:
        return "dictation";
    case SystemAgent::TouchStrip:
        return "touch strip";
    case SystemAgent::NotificationCentre:
        return "notification centre";
    }
    return "agent";
}
PowerSources::~PowerSources() = default;

PowerSourceObservation::~PowerSourceObservation() = default;
NetworkInterfaces::~NetworkInterfaces() = default;
CameraObservation::~CameraObservation() = default;
Cameras::~Cameras() = default;
Bluetooth::~Bluetooth() = default;
ProcessTraffic::~ProcessTraffic() = default;
CodeSigning::~CodeSigning() = default;
MediaAccess::~MediaAccess() = default;
AssessmentSessionDelegate::~AssessmentSessionDelegate() = default;
AssessmentSession::~AssessmentSession() = default;
AssessmentMode::~AssessmentMode() = default;

std::string SignalResult::errorText() const
{
    return errorNumber == 0 ? std::string() : std::strerror(errorNumber);
}

bool PowerSources::hasInternalBattery()
{
    auto all = sources();
    return std::any_of(all.begin(), all.end(),
        [](const PowerSource& source) { return source.kind == PowerSource::Kind::InternalBattery && source.present; });
}

double PowerSources::timeRemainingEstimate()
{
    auto all = sources();
    for (const PowerSource& source : all) {
        if (source.kind == PowerSource::Kind::ExternalPower && source.online)
            return kPowerTimeRemainingUnlimited;
    }
    for (const PowerSource& source : all) {
        if (source.kind == PowerSource::Kind::InternalBattery && source.present && source.secondsToEmpty)
            return *source.secondsToEmpty;
    }
    return kPowerTimeRemainingUnknown;
}

int PowerSources::batteryWarningLevel()
{
    double remaining = timeRemainingEstimate();
    if (remaining == kPowerTimeRemainingUnlimited)
        return kBatteryWarningNone;
    if (remaining >= 0 && remaining <= 600)
        return kBatteryWarningFinal;
    for (const PowerSource& source : sources()) {
        if (source.kind == PowerSource::Kind::InternalBattery && source.present && source.currentCapacity
            && source.maxCapacity && *source.maxCapacity > 0 && *source.currentCapacity * 100 <= 22 * *source.maxCapacity)
            return kBatteryWarningEarly;
    }
    return kBatteryWarningNone;
}

}
