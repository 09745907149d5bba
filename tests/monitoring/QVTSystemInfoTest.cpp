#include "monitoring/QVTSystemInfo.h"
#include "MonitoringTestSupport.h"
#include "monitoring/QVTCameraGuard.h"
#include "platform/headless/HeadlessMachine.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

class QVTSystemInfoTest : public testing_support::MonitoringTest {
protected:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        QVTSystemInfo::resetForTesting();
    }
    void TearDown() override
    {
        QVTSystemInfo::resetForTesting();
        QVTCameraGuard::resetForTesting();
        MonitoringTest::TearDown();
    }
};

TEST_F(QVTSystemInfoTest, FactsOfTheMachine)
{
    EXPECT_EQ(QVTSystemInfo::systemManufacturer(), "LENOVO");
    EXPECT_EQ(QVTSystemInfo::systemModel(), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(QVTSystemInfo::numberOfLogicalProcessors(), 8u);
    EXPECT_EQ(QVTSystemInfo::numberOfProcessors(), 1u);
    EXPECT_EQ(QVTSystemInfo::systemType(), "x64-based PC");
    EXPECT_EQ(QVTSystemInfo::totalPhysicalMemory(), 16ull * 1024 * 1024 * 1024);
    EXPECT_EQ(QVTSystemInfo::systemDrive(), "/");
    EXPECT_EQ(QVTSystemInfo::systemDirectory(), "/usr");
    EXPECT_EQ(QVTSystemInfo::osCaption(), "Debian GNU/Linux 12.0.0");
    EXPECT_EQ(QVTSystemInfo::processorName(), "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz");
}

TEST_F(QVTSystemInfoTest, FactsAreReadOnce)
{
    EXPECT_EQ(QVTSystemInfo::systemModel(), "ThinkPad X1 Carbon Gen 9");
    auto facts = HeadlessSystemFacts::defaultFacts();
    facts.hardware.model = "Another";
    machine().facts().setFacts(facts);
    EXPECT_EQ(QVTSystemInfo::systemModel(), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(QVTSystemInfo::processorName(), "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz");
    QVTSystemInfo::resetForTesting();
    EXPECT_EQ(QVTSystemInfo::systemModel(), "Another");
}

TEST_F(QVTSystemInfoTest, TextsMadeFromTheFacts)
{
    struct Case {
        const char* name;
        std::string architecture;
        std::string osName;
        std::string kernelName;
        int64_t major, minor, patch;
        std::string build;
        std::string brand;
        uint64_t packages;
        std::string systemType;
        std::string caption;
        std::string processorName;
        uint64_t processors;
    } const kCases[] = {
        { "Arm laptop", "aarch64", "Fedora Linux", "Linux", 40, 0, 0, "1.7", "", 2, "arm64-based PC",
            "Fedora Linux 40.0.0 (Build 1.7)", "Model X", 2 },
        { "32-bit Arm", "armv7l", "Raspbian GNU/Linux", "Linux", 11, 0, 0, "", "ARMv7 Processor", 0, "arm64-based PC",
            "Raspbian GNU/Linux 11.0.0", "ARMv7 Processor", 1 },
        { "another architecture", "riscv64", "Ubuntu", "Linux", 22, 4, 3, "", "", 1, "x64-based PC", "Ubuntu 22.4.3",
            "Model X", 1 },
        { "nothing known", "", "", "", 0, 0, 0, "", "", 0, "PC", "Linux 0.0.0", "Model X", 1 },
        { "only the kernel's name", "x86_64", "", "GNU/Linux", 6, 1, 0, "", "", 1, "x64-based PC", "GNU/Linux 6.1.0",
            "Model X", 1 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto facts = HeadlessSystemFacts::defaultFacts();
        facts.operatingSystem.architecture = c.architecture;
        facts.operatingSystem.name = c.osName;
        facts.operatingSystem.kernelName = c.kernelName;
        facts.operatingSystem.majorVersion = c.major;
        facts.operatingSystem.minorVersion = c.minor;
        facts.operatingSystem.patchVersion = c.patch;
        facts.operatingSystem.build = c.build;
        facts.processor.brand = c.brand;
        facts.processor.packages = c.packages;
        facts.hardware.model = "Model X";
        machine().facts().setFacts(facts);
        QVTSystemInfo::resetForTesting();
        EXPECT_EQ(QVTSystemInfo::systemType(), c.systemType);
        EXPECT_EQ(QVTSystemInfo::osCaption(), c.caption);
        EXPECT_EQ(QVTSystemInfo::processorName(), c.processorName);
        EXPECT_EQ(QVTSystemInfo::numberOfProcessors(), c.processors);
    }
}

NetworkInterface adapter(
    std::string name, uint32_t index, Data address, bool running, bool withAddress, bool hardware = true)
{
    NetworkInterface interface;
    interface.name = std::move(name);
    interface.index = index;
    interface.up = true;
    interface.running = running;
    interface.hardware = hardware;
    interface.hardwareAddress = std::move(address);
    if (withAddress)
        interface.ipv6Addresses = { "fe80::1" };
    return interface;
}

const Data kA { 0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6 };
const Data kB { 0xa4, 0x5e, 0x60, 0x0d, 0xbe, 0xef };
const Data kC { 0x02, 0x42, 0xac, 0x11, 0x00, 0x02 };

TEST_F(QVTSystemInfoTest, HardwareAddresses)
{
    struct Case {
        const char* name;
        std::vector<NetworkInterface> interfaces;
        std::string online;
        std::string offline;
    } const kCases[] = {
        { "none", {}, "", "" },
        { "loopback alone", { HeadlessNetworkInterfaces::loopback() }, "", "" },
        { "one online adapter", { adapter("enp3s0", 2, kA, true, true) }, "00:1B:63:84:45:E6", "" },
        { "running without an address is offline", { adapter("enp3s0", 2, kA, true, false) }, "", "00:1B:63:84:45:E6" },
        { "an address without a link is offline", { adapter("enp3s0", 2, kA, false, true) }, "", "00:1B:63:84:45:E6" },
        { "bridges and virtual interfaces are ignored",
            { adapter("docker0", 3, kC, true, true, false), adapter("wlp2s0", 4, kB, false, false) }, "",
            "A4:5E:60:0D:BE:EF" },
        { "two online: the lower index wins",
            { adapter("wlp2s0", 10, kB, true, true), adapter("enp3s0", 2, kA, true, true) }, "00:1B:63:84:45:E6",
            "A4:5E:60:0D:BE:EF" },
        { "offline before the online one, in index order",
            { adapter("wwan0", 7, kC, false, false), adapter("wlp2s0", 10, kB, true, true),
                adapter("enp3s0", 2, kA, false, false) },
            "A4:5E:60:0D:BE:EF", "00:1B:63:84:45:E6, 02:42:AC:11:00:02" },
        { "the same address twice is reported once",
            { adapter("enp3s0", 2, kA, true, true), adapter("enp3s0.100", 5, kA, true, true, true) },
            "00:1B:63:84:45:E6", "" },
        { "an address that is not six bytes is ignored", { adapter("ib0", 2, Data(20, 0x11), true, true) }, "", "" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        machine().networkInterfaces().setInterfaces(c.interfaces);
        EXPECT_EQ(QVTSystemInfo::onlineMacAddress(), c.online);
        EXPECT_EQ(QVTSystemInfo::offlineMacAddress(), c.offline);
    }
}

TEST_F(QVTSystemInfoTest, DisplayTypeFollowsTheDisplays)
{
    EXPECT_EQ(QVTSystemInfo::displayType(), "");

    HeadlessMachine desktop(runtime());
    auto& displays = desktop.displays();
    QVTSystemInfo::observeDisplays(displays);
    EXPECT_EQ(QVTSystemInfo::displayType(), "Built-in");

    DisplayId external = displays.connectDisplay({ .size = { 2560, 1440 }, .productName = "DELL U2720Q" });
    runtime().runUntilIdle();
    EXPECT_EQ(QVTSystemInfo::displayType(), "Built-in + External");

    DisplayId builtin = 0;
    auto online = displays.onlineDisplays(nullptr);
    ASSERT_TRUE(online);
    for (const auto& display : *online) {
        if (display.builtin)
            builtin = display.id;
    }
    displays.setMainDisplay(external);
    displays.disconnectDisplay(builtin);
    runtime().runUntilIdle();
    EXPECT_EQ(QVTSystemInfo::displayType(), "External");

    displays.failNextListing();
    displays.connectDisplay({ .builtin = true });
    runtime().runUntilIdle();
    EXPECT_EQ(QVTSystemInfo::displayType(), "");

    QVTSystemInfo::stopObservingDisplays();
    EXPECT_EQ(QVTSystemInfo::displayType(), "");
}

TEST_F(QVTSystemInfoTest, BuiltInCamera)
{
    EXPECT_FALSE(QVTSystemInfo::hasBuiltinCamera());
    machine().cameras().setCameras({ { .name = "Integrated Camera", .uniqueID = "usb-1", .builtIn = true } });
    EXPECT_TRUE(QVTSystemInfo::hasBuiltinCamera());
}

}
}
