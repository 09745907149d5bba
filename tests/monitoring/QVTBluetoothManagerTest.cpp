#include "monitoring/QVTBluetoothManager.h"
#include "MonitoringTestSupport.h"
#include "platform/core/NotificationCenter.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using Switching = HeadlessBluetooth::Switching;

const PowerSource kBattery { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true };

class QVTBluetoothManagerTest : public testing_support::MonitoringTest {
protected:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        QVTBluetoothManager::resetForTesting();
        observation_
            = NotificationCenter::defaultCenter().addObserver(QVTBluetoothManager::kCouldNotBeDisabledNotification,
                nullptr, [this](const NotificationCenter::Notification&) {
                    EXPECT_TRUE(runtime().isMainThread());
                    ++notifications;
                });
    }
    void TearDown() override
    {
        observation_.reset();
        QVTBluetoothManager::resetForTesting();
        runtime().runUntilIdle();
        MonitoringTest::TearDown();
    }

    HeadlessBluetooth& radio() { return machine().bluetooth(); }

    // Whether a watch runs: the user switches the radio on and, within one
    // interval and the polls of a switch, the guard asks to switch it off.
    bool watchRuns()
    {
        if (radio().power() == BluetoothPower::Unavailable)
            return false;
        size_t before = radio().powerRequests().size();
        radio().setPower(BluetoothPower::On);
        runtime().advanceBy(QVTBluetoothManager::kWatchInterval + 2s);
        auto requests = radio().powerRequests();
        return requests.size() > before && !requests.back();
    }

    int notifications = 0;

private:
    NotificationCenter::Observation observation_;
};

TEST_F(QVTBluetoothManagerTest, EnforcementForEveryMachine)
{
    struct Case {
        const char* name;
        std::optional<bool> disableBluetooth; // nullopt: absent from the settings
        BluetoothPower power;
        Switching switching;
        BluetoothAuthorization authorization;
        bool portable;
        std::optional<Names> inputDevices;
        int64_t result;
        std::vector<bool> requests;
        const char* status;
        bool watch;
        std::optional<std::string> advice;
    } const kCases[] = {
        { "the settings allow Bluetooth", false, BluetoothPower::On, Switching::Follows,
            BluetoothAuthorization::Allowed, false, Names {}, 0, {}, "On", false, std::nullopt },
        { "absent setting counts as YES", std::nullopt, BluetoothPower::On, Switching::Follows,
            BluetoothAuthorization::Allowed, false, Names {}, 3, { false }, "Off (disabled by QVT)", true,
            std::nullopt },
        { "no adapter", true, BluetoothPower::Unavailable, Switching::Follows, BluetoothAuthorization::Allowed, false,
            Names {}, 1, {}, "Unavailable", false, std::nullopt },
        { "already off", true, BluetoothPower::Off, Switching::Follows, BluetoothAuthorization::Allowed, false,
            Names {}, 2, {}, "Off", true, std::nullopt },
        { "desktop with a Bluetooth keyboard", true, BluetoothPower::On, Switching::Follows,
            BluetoothAuthorization::Allowed, false, Names { "Magic Keyboard", "" }, 4, {}, "On", false,
            "Bluetooth has to be switched off during the exam, but this computer is using it for Magic Keyboard, "
            "unnamed device. Connect a wired keyboard and mouse, switch Bluetooth off in the system settings, then "
            "start the exam again." },
        { "desktop whose input devices cannot be told", true, BluetoothPower::On, Switching::Follows,
            BluetoothAuthorization::Allowed, false, std::nullopt, 4, {}, "On", false,
            "Bluetooth has to be switched off during the exam, but this computer is using it for unknown device. "
            "Connect a wired keyboard and mouse, switch Bluetooth off in the system settings, then start the exam "
            "again." },
        { "laptop with a Bluetooth mouse", true, BluetoothPower::On, Switching::Follows,
            BluetoothAuthorization::Allowed, true, Names { "MX Master 3" }, 3, { false }, "Off (disabled by QVT)", true,
            std::nullopt },
        { "the system refuses", true, BluetoothPower::On, Switching::Refused, BluetoothAuthorization::Allowed, false,
            Names {}, 5, { false }, "On", true,
            "Bluetooth has to be switched off during the exam and QVT was not able to switch it off. Please switch "
            "Bluetooth off in the system settings before continuing." },
        { "the system is not allowed", true, BluetoothPower::On, Switching::Refused, BluetoothAuthorization::Denied,
            false, Names {}, 5, { false }, "On", true,
            "Bluetooth has to be switched off during the exam and QVT is not allowed to control it. Please switch "
            "Bluetooth off in the system settings." },
        { "restricted counts as not allowed", true, BluetoothPower::On, Switching::Refused,
            BluetoothAuthorization::Restricted, false, Names {}, 5, { false }, "On", true,
            "Bluetooth has to be switched off during the exam and QVT is not allowed to control it. Please switch "
            "Bluetooth off in the system settings." },
        { "the radio ignores the request", true, BluetoothPower::On, Switching::Ignored,
            BluetoothAuthorization::Allowed, false, Names {}, 5, { false }, "On", true,
            "Bluetooth has to be switched off during the exam and QVT was not able to switch it off. Please switch "
            "Bluetooth off in the system settings before continuing." },
        { "an unreadable state is not taken for off", true, BluetoothPower::Unknown, Switching::Ignored,
            BluetoothAuthorization::Allowed, false, Names {}, 5, { false }, "Unknown", true,
            "Bluetooth has to be switched off during the exam and QVT was not able to switch it off. Please switch "
            "Bluetooth off in the system settings before continuing." },
        { "an unreadable state that can be switched", true, BluetoothPower::Unknown, Switching::Follows,
            BluetoothAuthorization::Allowed, false, Names {}, 3, { false }, "Off (disabled by QVT)", true,
            std::nullopt },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QVTBluetoothManager::resetForTesting();
        auto& r = radio();
        r.setPower(c.power);
        r.setSwitching(c.switching);
        r.setAuthorization(c.authorization);
        r.setConnectedInputDeviceNames(c.inputDevices);
        size_t requestsBefore = r.powerRequests().size();
        machine().powerSources().setSources(
            c.portable ? std::vector<PowerSource> { kBattery } : std::vector<PowerSource> {});
        if (c.disableBluetooth)
            setSetting("disableBluetooth", *c.disableBluetooth);
        else
            store().setSecureObject(std::nullopt, prefixKey("disableBluetooth"));

        EXPECT_EQ(QVTBluetoothManager::enforceDisabledForSession(), c.result);
        auto requests = r.powerRequests();
        EXPECT_EQ(std::vector<bool>(requests.begin() + static_cast<long>(requestsBefore), requests.end()), c.requests);
        EXPECT_EQ(QVTBluetoothManager::statusDescription(), c.status);
        EXPECT_EQ(QVTBluetoothManager::candidateAdviceForEnforcement(c.result), c.advice);
        // Only the watch would switch again; let it show itself.
        r.setSwitching(Switching::Follows);
        EXPECT_EQ(watchRuns(), c.watch);
        QVTBluetoothManager::stopWatching();
    }
}

TEST_F(QVTBluetoothManagerTest, SwitchingWaitsForTheRadioAtMostTwoSeconds)
{
    radio().setSwitching(Switching::Ignored);
    Duration before = runtime().monotonicNow();
    EXPECT_FALSE(QVTBluetoothManager::setPowered(false));
    EXPECT_EQ(runtime().monotonicNow() - before, 2s);

    radio().setSwitching(Switching::Follows);
    before = runtime().monotonicNow();
    EXPECT_TRUE(QVTBluetoothManager::setPowered(false));
    EXPECT_EQ(runtime().monotonicNow(), before);
    EXPECT_EQ(radio().power(), BluetoothPower::Off);

    radio().setSwitching(Switching::Refused);
    before = runtime().monotonicNow();
    EXPECT_FALSE(QVTBluetoothManager::setPowered(true));
    EXPECT_EQ(runtime().monotonicNow(), before);
}

TEST_F(QVTBluetoothManagerTest, WatchSwitchesTheRadioOffAgainAndCountsAttempts)
{
    ASSERT_EQ(QVTBluetoothManager::enforceDisabledForSession(), QVTBluetoothManager::kEnforcementTurnedOff);
    EXPECT_EQ(countLogged("Watching Bluetooth every 2 s; it stays off until QVT quits"), 1u);

    // Nothing happens while it stays off; the first check comes after one interval.
    runtime().advanceBy(10s);
    EXPECT_EQ(radio().powerRequests().size(), 1u);

    radio().setPower(BluetoothPower::On);
    runtime().advanceBy(2s);
    EXPECT_EQ(radio().power(), BluetoothPower::Off);
    EXPECT_EQ(countLogged("Bluetooth was switched on during the exam (attempt 1); switching it off again"), 1u);
    EXPECT_EQ(countLogged("Bluetooth switched off again"), 1u);

    radio().setPower(BluetoothPower::On);
    runtime().advanceBy(2s);
    EXPECT_EQ(countLogged("(attempt 2)"), 1u);
    EXPECT_EQ(notifications, 0);
}

TEST_F(QVTBluetoothManagerTest, RefusalsDuringTheWatchAreReportedOnceAfterThreeInARow)
{
    ASSERT_EQ(QVTBluetoothManager::enforceDisabledForSession(), QVTBluetoothManager::kEnforcementTurnedOff);
    radio().setSwitching(Switching::Refused);
    radio().setPower(BluetoothPower::On);
    runtime().advanceBy(2s * 2);
    runtime().runUntilIdle();
    EXPECT_EQ(notifications, 0);
    // One success in between starts the count again.
    radio().setSwitching(Switching::Follows);
    runtime().advanceBy(2s);
    radio().setSwitching(Switching::Refused);
    radio().setPower(BluetoothPower::On);
    runtime().advanceBy(2s * 2);
    runtime().runUntilIdle();
    EXPECT_EQ(notifications, 0);
    runtime().advanceBy(2s);
    runtime().runUntilIdle();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(countLogged("Could not switch Bluetooth off again (3 in a row); retrying"), 1u);

    // It keeps trying, quietly, and never posts again.
    runtime().advanceBy(20s);
    runtime().runUntilIdle();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(countLogged("Could not switch Bluetooth off again (4 in a row)"), 0u);
    radio().setSwitching(Switching::Follows);
    runtime().advanceBy(2s);
    radio().setSwitching(Switching::Refused);
    radio().setPower(BluetoothPower::On);
    runtime().advanceBy(2s * 4);
    runtime().runUntilIdle();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(countLogged("(attempt 1)"), 1u);
    EXPECT_EQ(countLogged("(attempt 2)"), 1u);
    EXPECT_EQ(countLogged("(attempt 3)"), 1u);
}

TEST_F(QVTBluetoothManagerTest, WatchLeavesTheRadioOnWhileADesktopNeedsItsInputDevices)
{
    ASSERT_EQ(QVTBluetoothManager::enforceDisabledForSession(), QVTBluetoothManager::kEnforcementTurnedOff);
    radio().setConnectedInputDeviceNames(Names { "Magic Mouse" });
    radio().setPower(BluetoothPower::On);
    runtime().advanceBy(6s);
    EXPECT_EQ(radio().power(), BluetoothPower::On);
    EXPECT_EQ(countLogged("Bluetooth is on and carrying the input device(s) Magic Mouse; leaving it on while they are "
                          "connected rather than stranding this Mac"),
        1u);
    // The mouse goes: the radio is switched off; when it is back on with the
    // mouse, the hold is logged again.
    radio().setConnectedInputDeviceNames(Names {});
    runtime().advanceBy(2s);
    EXPECT_EQ(radio().power(), BluetoothPower::Off);
    radio().setConnectedInputDeviceNames(Names { "Magic Mouse" });
    radio().setPower(BluetoothPower::On);
    runtime().advanceBy(2s);
    EXPECT_EQ(countLogged("Bluetooth is on and carrying the input device(s) Magic Mouse"), 2u);
}

TEST_F(QVTBluetoothManagerTest, RestoreSwitchesBackOnlyWhatThisProgramSwitchedOff)
{
    ASSERT_EQ(QVTBluetoothManager::enforceDisabledForSession(), QVTBluetoothManager::kEnforcementTurnedOff);
    QVTBluetoothManager::restoreStateAfterSession();
    EXPECT_EQ(radio().power(), BluetoothPower::On);
    EXPECT_EQ(countLogged("Bluetooth switched back on after the exam session"), 1u);
    EXPECT_EQ(QVTBluetoothManager::statusDescription(), "On");
    // The watch has stopped: the radio stays on.
    runtime().advanceBy(10s);
    EXPECT_EQ(radio().power(), BluetoothPower::On);
    // A second restore does nothing.
    QVTBluetoothManager::restoreStateAfterSession();
    EXPECT_EQ(radio().powerRequests(), (std::vector<bool> { false, true }));

    QVTBluetoothManager::resetForTesting();
    radio().setPower(BluetoothPower::Off);
    ASSERT_EQ(QVTBluetoothManager::enforceDisabledForSession(), QVTBluetoothManager::kEnforcementAlreadyOff);
    QVTBluetoothManager::restoreStateAfterSession();
    EXPECT_EQ(radio().power(), BluetoothPower::Off);
}

TEST_F(QVTBluetoothManagerTest, FailedRestoreIsOnlyLogged)
{
    ASSERT_EQ(QVTBluetoothManager::enforceDisabledForSession(), QVTBluetoothManager::kEnforcementTurnedOff);
    radio().setSwitching(Switching::Refused);
    QVTBluetoothManager::restoreStateAfterSession();
    EXPECT_EQ(countLogged("Could not switch Bluetooth back on; the candidate has to re-enable it"), 1u);
    EXPECT_EQ(QVTBluetoothManager::statusDescription(), "Off");
}

TEST_F(QVTBluetoothManagerTest, DescriptionsForTheLog)
{
    struct Case {
        BluetoothAuthorization authorization;
        const char* description;
        bool denied;
    } const kCases[] = {
        { BluetoothAuthorization::NotDetermined, "not determined (prompt pending)", false },
        { BluetoothAuthorization::Restricted, "restricted", true },
        { BluetoothAuthorization::Denied, "denied", true },
        { BluetoothAuthorization::Allowed, "allowed", false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.description);
        radio().setAuthorization(c.authorization);
        EXPECT_EQ(QVTBluetoothManager::authorizationDescription(), c.description);
        EXPECT_EQ(QVTBluetoothManager::authorizationDenied(), c.denied);
    }
    EXPECT_EQ(QVTBluetoothManager::candidateAdviceForEnforcement(0), std::nullopt);
    EXPECT_EQ(QVTBluetoothManager::candidateAdviceForEnforcement(3), std::nullopt);
    EXPECT_EQ(QVTBluetoothManager::candidateAdviceForEnforcement(6), std::nullopt);
}

TEST_F(QVTBluetoothManagerTest, PortableIsDeterminedOnce)
{
    machine().powerSources().setSources({ kBattery });
    radio().setConnectedInputDeviceNames(Names { "Keyboard" });
    EXPECT_TRUE(QVTBluetoothManager::hasBuiltInInputDevices());
    EXPECT_TRUE(QVTBluetoothManager::blockingInputDeviceNames().empty());
    machine().powerSources().setSources({});
    EXPECT_TRUE(QVTBluetoothManager::hasBuiltInInputDevices());
    EXPECT_EQ(QVTBluetoothManager::connectedInputDeviceNames(), Names { "Keyboard" });
}

}
}
