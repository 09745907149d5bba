#include "AppTestSupport.h"

namespace lorvane::testing_support {
namespace {

// The machine's power management, with every reply of the program recorded.
class RecordingPowerManagement final : public PowerManagement {
public:
    explicit RecordingPowerManagement(HeadlessPowerManagement& machine)
        : machine_(machine)
    {
    }
    std::optional<PowerAssertionId> preventDisplaySleep(const std::string& name) override
    {
        return machine_.preventDisplaySleep(name);
    }
    void releaseAssertion(PowerAssertionId assertion) override { machine_.releaseAssertion(assertion); }
    std::unique_ptr<SystemPowerRegistration> registerForSystemPower(PowerHandler handler) override
    {
        return machine_.registerForSystemPower([this, handler](SystemPowerMessage message) {
            const SleepReply reply = handler(message);
            replies.emplace_back(message, reply);
            return reply;
        });
    }
    std::vector<std::pair<SystemPowerMessage, SleepReply>> replies;

private:
    HeadlessPowerManagement& machine_;
};

class PowerTest : public ControllerTest {
protected:
    QVTController& bornWithRecordedPower()
    {
        Platform platform = machine_.platform();
        Platform recorded {
            platform.runtime, platform.displays, platform.windowSystem, platform.dialogs, platform.application,
            platform.workspace, platform.pasteboard, platform.input, power_, platform.resources, platform.system };
        QVTController::initialize(neighbours());
        controller_ = std::make_unique<QVTController>(recorded, neighbours(), center_);
        controller_->init();
        controller_->awakeFromNib();
        return *controller_;
    }
    RecordingPowerManagement power_ { machine_.powerManagement() };
};

TEST_F(PowerTest, IdleSleepIsRefusedAndAForcedSleepIsAcknowledgedAtOnce)
{
    bornWithRecordedPower();
    HeadlessPowerManagement& machine = machine_.powerManagement();
    EXPECT_FALSE(machine.requestIdleSleep());
    EXPECT_FALSE(QVTController::systemSleeping());

    machine.forceSleep();
    EXPECT_TRUE(QVTController::systemSleeping());
    machine.wake();
    EXPECT_FALSE(QVTController::systemSleeping());

    using Message = SystemPowerMessage;
    const std::vector<std::pair<Message, SleepReply>> expected {
        { Message::CanSystemSleep, SleepReply::Cancel },
        { Message::SystemWillSleep, SleepReply::Allow },
        { Message::SystemWillPowerOn, SleepReply::Allow },
        { Message::SystemHasPoweredOn, SleepReply::Allow },
    };
    EXPECT_EQ(power_.replies, expected);
    // Nothing waited on the main loop while the machine went to sleep.
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(PowerTest, WithoutThePowerRegistrationTheProgramRunsOn)
{
    machine_.powerManagement().setRegistrationRefused(true);
    born();
    EXPECT_EQ(countLogged("IORegisterForSystemPower failed"), 1u);
    EXPECT_TRUE(machine_.powerManagement().requestIdleSleep());
}

TEST_F(PowerTest, TheDisplaySleepAssertionIsReleasedWithTheController)
{
    born();
    EXPECT_EQ(machine_.powerManagement().assertions().size(), 1u);
    controller_.reset();
    EXPECT_TRUE(machine_.powerManagement().assertions().empty());
}

}
}
