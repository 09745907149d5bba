#include "platform/system/NetworkInterfacesLinux.h"
#include "platform/system/PowerSourcesLinux.h"

#include "FakeTree.h"
#include "platform/runtime/Runtime.h"
#include "support/CallCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <sched.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lorvane {
namespace {

using testing::CallCounter;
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

// Writes into a supply's files (a tree that imitates the kernel's) and
// supplies coming are told; nothing once the observation went.
TEST(PowerSourcesLinux, ChangesOfTheSupplyFilesAreTold)
{
    FakeTree tree;
    tree.write({ { "sys/class/power_supply/AC/type", "Mains\n" }, { "sys/class/power_supply/AC/online", "0\n" } });
    PowerSourcesLinux power(sysIn(tree));
    CallCounter calls;
    auto queue = Runtime::shared().createSerialQueue("power-test");
    Error error;
    auto observation = power.observeChanges(queue, [&] { calls.add(); }, &error);
    ASSERT_TRUE(observation) << error.summary();

    tree.write("sys/class/power_supply/AC/online", "1\n");
    ASSERT_TRUE(calls.waitForMoreThan(0));
    EXPECT_TRUE(power.sources()[0].online);
    int before = calls.count();
    tree.write({ { "sys/class/power_supply/BAT0/type", "Battery\n" } });
    ASSERT_TRUE(calls.waitForMoreThan(before));
    before = calls.count();
    tree.write("sys/class/power_supply/BAT0/capacity", "40\n");
    ASSERT_TRUE(calls.waitForMoreThan(before)) << "a supply that came is watched too";

    observation.reset();
    const int afterStop = calls.count();
    tree.write("sys/class/power_supply/AC/online", "0\n");
    queue->sync([] { });
    EXPECT_EQ(calls.count(), afterStop);
}

// The kernel's device events of power supplies are told. The events are
// sent in a network namespace of the test's own thread, so that nothing else
// on the machine hears them.
TEST(PowerSourcesLinux, TheKernelsPowerSupplyEventsAreTold)
{
    FakeTree tree;
    PowerSourcesLinux power(sysIn(tree));
    CallCounter calls;
    auto queue = Runtime::shared().createSerialQueue("power-test");
    std::string problem;
    bool skipped = false;
    std::thread inNamespace([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = true;
            problem = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        Error error;
        auto observation = power.observeChanges(queue, [&] { calls.add(); }, &error);
        if (!observation) {
            problem = error.summary();
            return;
        }
        const int sender = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl group {};
        group.nl_family = AF_NETLINK;
        group.nl_groups = 1;
        auto send = [&](std::string_view event) {
            return ::sendto(sender, event.data(), event.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group)
                == static_cast<ssize_t>(event.size());
        };
        using namespace std::string_view_literals;
        if (!send("add@/devices/pci0000:00/usb1/1-1\0ACTION=add\0DEVPATH=/devices/pci0000:00/usb1/1-1\0"
                  "SUBSYSTEM=usb\0SEQNUM=7\0"sv)) {
            skipped = true;
            problem = std::string("the kernel takes no event from here: ") + std::strerror(errno);
            ::close(sender);
            return;
        }
        if (!send("change@/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0ACTION=change\0"
                  "DEVPATH=/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0SUBSYSTEM=power_supply\0"
                  "POWER_SUPPLY_NAME=AC\0POWER_SUPPLY_ONLINE=1\0SEQNUM=8\0"sv))
            problem = std::string("sending failed: ") + std::strerror(errno);
        else if (!calls.waitForMoreThan(0))
            problem = "the power supply's event was not told";
        ::close(sender);
    });
    inNamespace.join();
    if (skipped)
        GTEST_SKIP() << problem;
    EXPECT_EQ(problem, "");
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
