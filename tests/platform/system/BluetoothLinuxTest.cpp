#include "platform/system/BluetoothLinux.h"

#include "FakeTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <linux/input-event-codes.h>
#include <linux/rfkill.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane {
namespace {

using testing::FakeTree;
using testing::TemporaryFolder;

SystemRoots rootsIn(const FakeTree& tree)
{
    SystemRoots roots;
    roots.sys = tree.path("sys");
    roots.dev = tree.path("dev");
    return roots;
}

void addSwitch(const FakeTree& tree, const std::string& name, const std::string& type, int soft, int hard)
{
    tree.write("sys/class/rfkill/" + name + "/type", type + "\n");
    tree.write("sys/class/rfkill/" + name + "/soft", std::to_string(soft) + "\n");
    tree.write("sys/class/rfkill/" + name + "/hard", std::to_string(hard) + "\n");
}

TEST(BluetoothLinux, PowerFollowsTheRadioSwitches)
{
    struct Switch {
        const char* name;
        const char* type;
        int soft;
        int hard;
    };
    struct Case {
        const char* name;
        std::vector<Switch> switches;
        bool adapter; // /sys/class/bluetooth/hci0 exists
        BluetoothPower power;
    } kCases[] = {
        { "no adapter at all", {}, false, BluetoothPower::Unavailable },
        { "only a Wi-Fi switch", { { "rfkill0", "wlan", 0, 0 } }, false, BluetoothPower::Unavailable },
        { "adapter without a switch", {}, true, BluetoothPower::Unknown },
        { "unblocked", { { "rfkill1", "bluetooth", 0, 0 } }, true, BluetoothPower::On },
        { "blocked by software", { { "rfkill1", "bluetooth", 1, 0 } }, true, BluetoothPower::Off },
        { "blocked by the hardware switch", { { "rfkill1", "bluetooth", 0, 1 } }, true, BluetoothPower::Off },
        { "one of two switches blocked", { { "rfkill1", "bluetooth", 0, 0 }, { "rfkill2", "bluetooth", 1, 0 } }, true,
            BluetoothPower::Off },
        { "Wi-Fi blocked, Bluetooth not", { { "rfkill0", "wlan", 1, 0 }, { "rfkill1", "bluetooth", 0, 0 } }, true,
            BluetoothPower::On },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        for (const auto& s : c.switches)
            addSwitch(tree, s.name, s.type, s.soft, s.hard);
        if (c.adapter)
            tree.makeFolder("sys/class/bluetooth/hci0");
        EXPECT_EQ(BluetoothLinux(rootsIn(tree)).power(), c.power);
    }
}

TEST(BluetoothLinux, UnreadableSwitchStateIsUnknownNotOff)
{
    FakeTree tree;
    tree.write("sys/class/rfkill/rfkill1/type", "bluetooth\n");
    EXPECT_EQ(BluetoothLinux(rootsIn(tree)).power(), BluetoothPower::Unknown);
}

TEST(BluetoothLinux, SwitchingWritesAChangeAllRequest)
{
    FakeTree tree;
    addSwitch(tree, "rfkill1", "bluetooth", 0, 0);
    tree.write("dev/rfkill", "");
    BluetoothLinux bluetooth(rootsIn(tree));
    EXPECT_EQ(bluetooth.authorization(), BluetoothAuthorization::Allowed);

    for (bool on : { false, true }) {
        SCOPED_TRACE(on ? "on" : "off");
        Error error;
        ASSERT_TRUE(bluetooth.requestPower(on, &error)) << error.summary();
        std::string written = TemporaryFolder::read(tree.path("dev/rfkill"));
        ASSERT_EQ(written.size(), size_t(RFKILL_EVENT_SIZE_V1));
        rfkill_event request {};
        std::memcpy(&request, written.data(), RFKILL_EVENT_SIZE_V1);
        EXPECT_EQ(request.idx, 0u);
        EXPECT_EQ(request.type, RFKILL_TYPE_BLUETOOTH);
        EXPECT_EQ(request.op, RFKILL_OP_CHANGE_ALL);
        EXPECT_EQ(request.soft, on ? 0 : 1);
        EXPECT_EQ(request.hard, 0);
    }
}

TEST(BluetoothLinux, SwitchingFailsClearly)
{
    {
        SCOPED_TRACE("no adapter");
        FakeTree tree;
        tree.write("dev/rfkill", "");
        Error error;
        EXPECT_FALSE(BluetoothLinux(rootsIn(tree)).requestPower(false, &error));
        EXPECT_EQ(error.domain, Bluetooth::kErrorDomain);
        EXPECT_EQ(error.code, ENODEV);
        EXPECT_TRUE(TemporaryFolder::read(tree.path("dev/rfkill")).empty());
    }
    {
        SCOPED_TRACE("no switch device");
        FakeTree tree;
        addSwitch(tree, "rfkill1", "bluetooth", 0, 0);
        BluetoothLinux bluetooth(rootsIn(tree));
        Error error;
        EXPECT_FALSE(bluetooth.requestPower(false, &error));
        EXPECT_EQ(error.code, ENOENT);
        EXPECT_EQ(bluetooth.authorization(), BluetoothAuthorization::Restricted);
    }
    if (::geteuid() != 0) {
        SCOPED_TRACE("switch device not writable");
        FakeTree tree;
        addSwitch(tree, "rfkill1", "bluetooth", 0, 0);
        tree.write("dev/rfkill", "");
        ::chmod(tree.path("dev/rfkill").c_str(), 0444);
        BluetoothLinux bluetooth(rootsIn(tree));
        Error error;
        EXPECT_FALSE(bluetooth.requestPower(false, &error));
        EXPECT_EQ(error.code, EACCES);
        EXPECT_EQ(bluetooth.authorization(), BluetoothAuthorization::Denied);
    }
}

// A capability bitmap as sysfs writes it: 64-bit words in hexadecimal, the
// most significant first.
std::string bitmap(std::initializer_list<unsigned> bits)
{
    unsigned highest = 0;
    for (unsigned bit : bits)
        highest = std::max(highest, bit);
    std::vector<unsigned long long> words(highest / 64 + 1, 0);
    for (unsigned bit : bits)
        words[bit / 64] |= 1ull << (bit % 64);
    std::string text;
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        char buffer[20];
        std::snprintf(buffer, sizeof buffer, "%llx", *word);
        text += (text.empty() ? "" : " ") + std::string(buffer);
    }
    return text + "\n";
}

void addInput(const FakeTree& tree, const std::string& input, const std::string& bus, const std::string& name,
    std::initializer_list<unsigned> events, std::initializer_list<unsigned> keys,
    std::initializer_list<unsigned> relative, std::initializer_list<unsigned> absolute)
{
    std::string folder = "sys/class/input/" + input + "/";
    tree.write(folder + "id/bustype", bus + "\n");
    tree.write(folder + "name", name + "\n");
    tree.write(folder + "capabilities/ev", bitmap(events));
    tree.write(folder + "capabilities/key", keys.size() ? bitmap(keys) : "0\n");
    tree.write(folder + "capabilities/rel", relative.size() ? bitmap(relative) : "0\n");
    tree.write(folder + "capabilities/abs", absolute.size() ? bitmap(absolute) : "0\n");
}

TEST(BluetoothLinux, ConnectedInputDevicesAreBluetoothKeyboardsAndPointers)
{
    FakeTree tree;
    const std::string bluetooth = "0005";
    addInput(tree, "input3", bluetooth, "MX Keys", { EV_SYN, EV_KEY, EV_MSC, EV_LED },
        { KEY_ESC, KEY_Q, KEY_A, KEY_Z, KEY_ENTER }, {}, {});
    addInput(tree, "input4", bluetooth, "MX Keys", { EV_SYN, EV_KEY }, { KEY_VOLUMEUP, KEY_Q, KEY_A, KEY_Z }, {}, {});
    addInput(tree, "input5", bluetooth, "MX Master 3", { EV_SYN, EV_KEY, EV_REL }, { BTN_LEFT, BTN_RIGHT },
        { REL_X, REL_Y, REL_WHEEL }, {});
    addInput(tree, "input6", bluetooth, "Magic Trackpad", { EV_SYN, EV_KEY, EV_ABS }, { BTN_LEFT, BTN_TOUCH }, {},
        { ABS_X, ABS_Y });
    addInput(
        tree, "input7", bluetooth, "Headphones (AVRCP)", { EV_SYN, EV_KEY }, { KEY_PLAYPAUSE, KEY_NEXTSONG }, {}, {});
    addInput(tree, "input8", bluetooth, "Gamepad", { EV_SYN, EV_KEY, EV_ABS }, { BTN_SOUTH, BTN_EAST }, {},
        { ABS_X, ABS_Y });
    addInput(tree, "input9", "0003", "USB Keyboard", { EV_SYN, EV_KEY }, { KEY_Q, KEY_A, KEY_Z }, {}, {});
    addInput(tree, "input10", bluetooth, "", { EV_SYN, EV_REL }, {}, { REL_X, REL_Y }, {});
    tree.makeFolder("sys/class/input/event3");

    auto names = BluetoothLinux(rootsIn(tree)).connectedInputDeviceNames();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string> { "", "MX Keys", "MX Master 3", "Magic Trackpad" }));
}

TEST(BluetoothLinux, InputDevicesCannotBeToldWithoutTheInputFolder)
{
    FakeTree tree;
    EXPECT_EQ(BluetoothLinux(rootsIn(tree)).connectedInputDeviceNames(), std::nullopt);
    tree.makeFolder("sys/class/input");
    EXPECT_EQ(BluetoothLinux(rootsIn(tree)).connectedInputDeviceNames(), std::vector<std::string>());
}

TEST(BluetoothLinux, ReadsThisMachineWithoutFailing)
{
    BluetoothLinux bluetooth;
    BluetoothPower power = bluetooth.power();
    if (power == BluetoothPower::Unavailable) {
        Error error;
        EXPECT_FALSE(bluetooth.requestPower(false, &error));
        EXPECT_EQ(error.code, ENODEV);
    }
    (void)bluetooth.connectedInputDeviceNames();
}

}
}
