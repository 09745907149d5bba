#include "platform/system/NetworkInterfacesLinux.h"
#include "platform/system/PowerSourcesLinux.h"

#include "FakeTree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lorvane {
namespace {

using testing::FakeTree;

SystemRoots sysIn(const FakeTree& tree)
{
    SystemRoots roots;
    roots.sys = tree.path("sys");
    return roots;
}

TEST(PowerSourcesLinux, TellsTheMachinesBatteryFromAPeripherals)
{
    FakeTree tree;
    tree.write({
        { "sys/class/power_supply/BAT0/type", "Battery\n" },
        { "sys/class/power_supply/BAT0/present", "1\n" },
        { "sys/class/power_supply/BAT1/type", "Battery\n" },
        { "sys/class/power_supply/BAT1/present", "0\n" },
        { "sys/class/power_supply/AC/type", "Mains\n" },
        { "sys/class/power_supply/ucsi-source-psy-USBC000:001/type", "USB\n" },
        { "sys/class/power_supply/hid-00:1f:20:aa:bb:cc-battery/type", "Battery\n" },
        { "sys/class/power_supply/hid-00:1f:20:aa:bb:cc-battery/scope", "Device\n" },
        { "sys/class/power_supply/ups/type", "UPS\n" },
        { "sys/class/power_supply/broken/uevent", "" },
    });
    using Kind = PowerSource::Kind;
    std::vector<PowerSource> expected = {
        { .name = "AC", .kind = Kind::ExternalPower, .present = true },
        { .name = "BAT0", .kind = Kind::InternalBattery, .present = true },
        { .name = "BAT1", .kind = Kind::InternalBattery, .present = false },
        { .name = "hid-00:1f:20:aa:bb:cc-battery", .kind = Kind::DeviceBattery, .present = true },
        { .name = "ucsi-source-psy-USBC000:001", .kind = Kind::ExternalPower, .present = true },
        { .name = "ups", .kind = Kind::Other, .present = true },
    };
    PowerSourcesLinux power(sysIn(tree));
    EXPECT_EQ(power.sources(), expected);
    EXPECT_TRUE(power.hasInternalBattery());
    EXPECT_EQ(power.timeRemainingEstimate(), kPowerTimeRemainingUnknown);
}

// The battery's charge in energy, in charge or in percent; the time left
// while it discharges; external power that is online.
TEST(PowerSourcesLinux, ChargeTimeAndExternalPower)
{
    FakeTree tree;
    tree.write({
        { "sys/class/power_supply/BAT0/type", "Battery\n" },
        { "sys/class/power_supply/BAT0/energy_now", "20000000\n" },
        { "sys/class/power_supply/BAT0/energy_full", "50000000\n" },
        { "sys/class/power_supply/BAT0/power_now", "10000000\n" },
        { "sys/class/power_supply/BAT0/status", "Discharging\n" },
        { "sys/class/power_supply/hid-mouse/type", "Battery\n" },
        { "sys/class/power_supply/hid-mouse/scope", "Device\n" },
        { "sys/class/power_supply/hid-mouse/capacity", "80\n" },
    });
    PowerSourcesLinux power(sysIn(tree));
    std::vector<PowerSource> sources = power.sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].currentCapacity, 20000000.0);
    EXPECT_EQ(sources[0].maxCapacity, 50000000.0);
    EXPECT_EQ(sources[0].secondsToEmpty, 7200.0);
    EXPECT_EQ(sources[1].currentCapacity, 80.0);
    EXPECT_EQ(sources[1].maxCapacity, 100.0);
    EXPECT_EQ(power.timeRemainingEstimate(), 7200.0);
    EXPECT_EQ(power.batteryWarningLevel(), kBatteryWarningNone);

    tree.write({ { "sys/class/power_supply/AC/type", "Mains\n" }, { "sys/class/power_supply/AC/online", "1\n" } });
    EXPECT_EQ(power.timeRemainingEstimate(), kPowerTimeRemainingUnlimited);
}

TEST(PowerSourcesLinux, InternalBatteryNeedsAPresentMachineBattery)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool internalBattery;
    } kCases[] = {
        { "desktop: nothing listed", {}, false },
        { "desktop with a mains entry", { { "sys/class/power_supply/AC/type", "Mains" } }, false },
        { "desktop with a wireless mouse",
            { { "sys/class/power_supply/hidpp_battery_0/type", "Battery" },
                { "sys/class/power_supply/hidpp_battery_0/scope", "Device" } },
            false },
        { "laptop with its battery taken out",
            { { "sys/class/power_supply/BAT0/type", "Battery" }, { "sys/class/power_supply/BAT0/present", "0" } },
            false },
        { "laptop", { { "sys/class/power_supply/BAT0/type", "Battery" } }, true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        tree.write(c.files);
        EXPECT_EQ(PowerSourcesLinux(sysIn(tree)).hasInternalBattery(), c.internalBattery);
    }
}

TEST(PowerSourcesLinux, ReadsThisMachineWithoutFailing)
{
    PowerSourcesLinux power;
    for (const auto& source : power.sources())
        EXPECT_FALSE(source.name.empty());
}

TEST(NetworkInterfacesLinux, FindsLoopback)
{
    NetworkInterfacesLinux network;
    auto interfaces = network.interfaces();
    auto loopback = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.loopback; });
    ASSERT_NE(loopback, interfaces.end());
    EXPECT_EQ(loopback->name, "lo");
    EXPECT_GE(loopback->index, 1u);
    EXPECT_TRUE(loopback->up);
    EXPECT_FALSE(loopback->hardware);
    EXPECT_NE(std::find(loopback->ipv4Addresses.begin(), loopback->ipv4Addresses.end(), "127.0.0.1"),
        loopback->ipv4Addresses.end());
    // The loopback device has an all-zero link-layer address of Ethernet type.
    if (!loopback->hardwareAddress.empty())
        EXPECT_EQ(loopback->hardwareAddress, Data(6, 0));
    EXPECT_TRUE(std::is_sorted(
        interfaces.begin(), interfaces.end(), [](const auto& a, const auto& b) { return a.index < b.index; }));
    for (const auto& interface : interfaces) {
        SCOPED_TRACE(interface.name);
        EXPECT_TRUE(interface.hardwareAddress.empty() || interface.hardwareAddress.size() == 6);
    }
}

TEST(NetworkInterfacesLinux, HardwareMeansADeviceStandsBehindIt)
{
    FakeTree tree;
    tree.makeFolder("sys/class/net/lo/device");
    auto interfaces = NetworkInterfacesLinux(sysIn(tree)).interfaces();
    auto loopback = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(loopback, interfaces.end());
    EXPECT_TRUE(loopback->hardware);
}

}
}
