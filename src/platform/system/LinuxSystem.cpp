#include "platform/system/LinuxSystem.h"

#include "platform/system/AssessmentModeLinux.h"
#include "platform/system/BluetoothLinux.h"
#include "platform/system/CamerasLinux.h"
#include "platform/system/CodeSigningLinux.h"
#include "platform/system/MediaAccessLinux.h"
#include "platform/system/NetworkInterfacesLinux.h"
#include "platform/system/PowerSourcesLinux.h"
#include "platform/system/ProcessStopsLinux.h"
#include "platform/system/TerminationSignalsLinux.h"
#include "platform/system/ProcessTrafficLinux.h"
#include "platform/system/ProcessesLinux.h"
#include "platform/system/SystemFactsLinux.h"

namespace lorvane {

LinuxSystem::LinuxSystem(SystemRoots roots)
    : processes_(std::make_unique<ProcessesLinux>(roots.proc))
    , facts_(std::make_unique<SystemFactsLinux>(roots))
    , powerSources_(std::make_unique<PowerSourcesLinux>(roots))
    , networkInterfaces_(std::make_unique<NetworkInterfacesLinux>(roots))
    , cameras_(std::make_unique<CamerasLinux>(roots))
    , bluetooth_(std::make_unique<BluetoothLinux>(roots))
    , processTraffic_(std::make_unique<ProcessTrafficLinux>(roots.proc))
    , codeSigning_(std::make_unique<CodeSigningLinux>())
    , mediaAccess_(std::make_unique<MediaAccessLinux>())
    , assessmentMode_(std::make_unique<AssessmentModeLinux>())
    , terminationSignals_(std::make_unique<LinuxTerminationSignals>())
    , processStops_(std::make_unique<ProcessStopsLinux>())
{
}

LinuxSystem::~LinuxSystem() = default;

Processes& LinuxSystem::processes()
{
    return *processes_;
}
SystemFacts& LinuxSystem::facts()
{
    return *facts_;
}
PowerSources& LinuxSystem::powerSources()
{
    return *powerSources_;
}
NetworkInterfaces& LinuxSystem::networkInterfaces()
{
    return *networkInterfaces_;
}
Cameras& LinuxSystem::cameras()
{
    return *cameras_;
}
Bluetooth& LinuxSystem::bluetooth()
{
    return *bluetooth_;
}
ProcessTraffic& LinuxSystem::processTraffic()
{
    return *processTraffic_;
}
CodeSigning& LinuxSystem::codeSigning()
{
    return *codeSigning_;
}
MediaAccess& LinuxSystem::mediaAccess()
{
    return *mediaAccess_;
}
AssessmentMode& LinuxSystem::assessmentMode()
{
    return *assessmentMode_;
}

TerminationSignals& LinuxSystem::terminationSignals()
{
    return *terminationSignals_;
}

ProcessStops& LinuxSystem::processStops()
{
    return *processStops_;
}

}
