#pragma once

#include "platform/headless/HeadlessAssessmentMode.h"
#include "platform/headless/HeadlessBluetooth.h"
#include "platform/headless/HeadlessCameras.h"
#include "platform/headless/HeadlessCodeSigning.h"
#include "platform/headless/HeadlessMediaAccess.h"
#include "platform/headless/HeadlessNetworkInterfaces.h"
#include "platform/headless/HeadlessPowerSources.h"
#include "platform/headless/HeadlessProcessStops.h"
#include "platform/headless/HeadlessTerminationSignals.h"
#include "platform/headless/HeadlessProcessTraffic.h"
#include "platform/headless/HeadlessProcesses.h"
#include "platform/headless/HeadlessSystemFacts.h"
#include "platform/system/System.h"

namespace lorvane {

// The simulated machine's system services, for tests: each accessor gives the
// headless service itself, so that a test scripts it and reads what happened.
class HeadlessSystem final : public System {
public:
    HeadlessProcesses& processes() override { return processes_; }
    HeadlessSystemFacts& facts() override { return facts_; }
    HeadlessPowerSources& powerSources() override { return powerSources_; }
    HeadlessNetworkInterfaces& networkInterfaces() override { return networkInterfaces_; }
    HeadlessCameras& cameras() override { return cameras_; }
    HeadlessBluetooth& bluetooth() override { return bluetooth_; }
    HeadlessProcessTraffic& processTraffic() override { return processTraffic_; }
    HeadlessCodeSigning& codeSigning() override { return codeSigning_; }
    HeadlessMediaAccess& mediaAccess() override { return mediaAccess_; }
    HeadlessAssessmentMode& assessmentMode() override { return assessmentMode_; }
    HeadlessTerminationSignals& terminationSignals() override { return terminationSignals_; }
    HeadlessProcessStops& processStops() override { return processStops_; }

private:
    HeadlessProcesses processes_;
    HeadlessSystemFacts facts_;
    HeadlessPowerSources powerSources_;
    HeadlessNetworkInterfaces networkInterfaces_;
    HeadlessCameras cameras_;
    HeadlessBluetooth bluetooth_;
    HeadlessProcessTraffic processTraffic_;
    HeadlessCodeSigning codeSigning_;
    HeadlessMediaAccess mediaAccess_;
    HeadlessAssessmentMode assessmentMode_;
    HeadlessTerminationSignals terminationSignals_;
    HeadlessProcessStops processStops_;
};

}
