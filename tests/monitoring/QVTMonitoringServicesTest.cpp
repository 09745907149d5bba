#include "monitoring/QVTMonitoringServices.h"
#include "MonitoringTestSupport.h"
#include "monitoring/ProcessManager.h"
#include "monitoring/QVTCameraGuard.h"
#include "monitoring/QVTExamPageService.h"
#include "platform/headless/HeadlessMachine.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// The application core reaches the real guards through the adapter.
class QVTMonitoringServicesTest : public testing_support::MonitoringTest {
protected:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        QVTCameraGuard::resetForTesting();
        QVTExamPageService::resetForTesting();
    }
    void TearDown() override
    {
        QVTCameraGuard::resetForTesting();
        QVTExamPageService::resetForTesting();
        runtime().runUntilIdle();
        MonitoringTest::TearDown();
    }

    HeadlessMachine desktop_ { runtime() };
    QVTMonitoringServices services_ { desktop_.input() };
};

TEST_F(QVTMonitoringServicesTest, CamerasAndTheProcessModelAreTheGuardsOwn)
{
    machine().cameras().setCameras({
        { .name = "Integrated Camera", .uniqueID = "usb-1", .driver = "uvcvideo", .builtIn = true },
        { .name = "Logitech BRIO", .uniqueID = "usb-2", .driver = "uvcvideo" },
    });
    std::vector<std::string> names;
    EXPECT_EQ(services_.evaluateOffendingCameraNames(names), MonitoringServices::kCameraVerdictMoreThanOneCamera);
    EXPECT_EQ(names, std::vector<std::string> { "Logitech BRIO" });
    EXPECT_EQ(services_.candidateMessageForCameraVerdict(1, names), QVTCameraGuard::candidateMessageForVerdict(1, names));

    setSetting("prohibitedProcesses",
        Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) }, { "identifier", Value("") },
            { "executable", Value("obs") } }) }));
    services_.updateMonitoredProcesses();
    EXPECT_EQ(services_.prohibitedBSDProcesses(), std::vector<std::string> { "obs" });
    EXPECT_TRUE(services_.prohibitedProcessWithExecutable("obs"));
    EXPECT_FALSE(services_.prohibitedProcessWithExecutable("zoom"));
}

TEST_F(QVTMonitoringServicesTest, ProcessesEndedAtStartReachTheExamPageService)
{
    services_.recordProcessKilledOnQVTStart("before the phase");
    services_.setStartupPhaseActive(true);
    services_.recordProcessKilledOnQVTStart("zoom.us");
    services_.setStartupPhaseActive(false);
    services_.recordProcessKilledOnQVTStart("after the phase");
    EXPECT_EQ(QVTExamPageService::processesKilledOnQVTStart(), std::vector<std::string> { "zoom.us" });
    EXPECT_FALSE(services_.examPageHasConnected());
}
}
}
