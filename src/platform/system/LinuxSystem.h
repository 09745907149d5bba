#pragma once

#include "platform/system/System.h"
#include "platform/system/SystemRoots.h"

#include <memory>

namespace lorvane {

// The system services of a Linux machine (the *Linux classes of this
// folder). Making one does no I/O; each service reads when it is asked.
class LinuxSystem final : public System {
public:
    explicit LinuxSystem(SystemRoots roots = {});
    ~LinuxSystem() override;

    Processes& processes() override;
    SystemFacts& facts() override;
    PowerSources& powerSources() override;
    NetworkInterfaces& networkInterfaces() override;
    Cameras& cameras() override;
    Bluetooth& bluetooth() override;
    ProcessTraffic& processTraffic() override;
    CodeSigning& codeSigning() override;
    MediaAccess& mediaAccess() override;
    AssessmentMode& assessmentMode() override;
    TerminationSignals& terminationSignals() override;
    ProcessStops& processStops() override;

private:
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<SystemFacts> facts_;
    std::unique_ptr<PowerSources> powerSources_;
    std::unique_ptr<NetworkInterfaces> networkInterfaces_;
    std::unique_ptr<Cameras> cameras_;
    std::unique_ptr<Bluetooth> bluetooth_;
    std::unique_ptr<ProcessTraffic> processTraffic_;
    std::unique_ptr<CodeSigning> codeSigning_;
    std::unique_ptr<MediaAccess> mediaAccess_;
    std::unique_ptr<AssessmentMode> assessmentMode_;
    std::unique_ptr<TerminationSignals> terminationSignals_;
    std::unique_ptr<ProcessStops> processStops_;
};

}
