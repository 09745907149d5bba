#include "platform/system/CamerasLinux.h"
#include "platform/system/V4l2Devices.h"

#include "FakeTree.h"
#include "support/CallCounter.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

namespace lorvane {
namespace {

using testing::CallCounter;
using testing::FakeTree;

TEST(V4l2Devices, OnlyNodesThatCaptureVideoCount)
{
    struct Case {
        const char* name;
        uint32_t capabilities;
        uint32_t deviceCaps;
        bool captures;
    } kCases[] = {
        { "camera node", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE,
            V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, true },
        { "the same camera's metadata node", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE,
            V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, false },
        { "multi-planar capture", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE_MPLANE, V4L2_CAP_VIDEO_CAPTURE_MPLANE,
            true },
        { "output only (a loopback device nobody feeds yet)", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_OUTPUT,
            V4L2_CAP_VIDEO_OUTPUT, false },
        { "old driver without per-node caps", V4L2_CAP_VIDEO_CAPTURE, 0, true },
        { "old codec driver", V4L2_CAP_VIDEO_M2M, 0, false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        v4l2::NodeFacts node;
        node.capabilities = c.capabilities;
        node.deviceCaps = c.deviceCaps;
        EXPECT_EQ(v4l2::capturesVideo(node), c.captures);
    }
}

TEST(V4l2Devices, TellsSoftwareCamerasFromHardware)
{
    struct Case {
        const char* driver;
        const char* busInfo;
        bool isVirtual;
    } kCases[] = {
        { "uvcvideo", "usb-0000:00:14.0-5", false },
        { "v4l2 loopback", "platform:v4l2loopback-000", true },
        { "v4l2 loopback", "", true },
        { "something", "platform:v4l2loopback-003", true },
        { "akvcam", "akvcam:1", true },
        { "vivid", "platform:vivid-000", true },
        { "bcm2835-v4l2", "platform:bcm2835-v4l2-0", false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.driver);
        v4l2::NodeFacts node;
        node.driver = c.driver;
        node.busInfo = c.busInfo;
        EXPECT_EQ(v4l2::isVirtual(node), c.isVirtual);
    }
}

TEST(V4l2Devices, BuiltInMeansTheUsbDeviceIsFixed)
{
    struct Case {
        const char* name;
        const char* removable; // null: the device does not say
        bool builtIn;
    } kCases[] = {
        { "laptop camera", "fixed", true },
        { "USB camera", "removable", false },
        { "firmware does not know", "unknown", false },
        { "no attribute", nullptr, false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        std::string usbDevice = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-5";
        tree.makeFolder(usbDevice + "/1-5:1.0/video4linux/video0");
        if (c.removable)
            tree.write(usbDevice + "/removable", std::string(c.removable) + "\n");
        tree.link("sys/class/video4linux/video0/device", tree.path(usbDevice + "/1-5:1.0"));
        EXPECT_EQ(v4l2::isBuiltIn(tree.path("sys"), "video0"), c.builtIn);
    }
    FakeTree empty;
    EXPECT_FALSE(v4l2::isBuiltIn(empty.path("sys"), "video0"));
}

TEST(CamerasLinux, FilesThatAreNoVideoDevicesAreLeftOut)
{
    FakeTree tree;
    tree.write({ { "dev/video0", "" }, { "dev/video1", "not a device" }, { "dev/videox", "" }, { "dev/null", "" } });
    SystemRoots roots;
    roots.dev = tree.path("dev");
    roots.sys = tree.path("sys");
    EXPECT_TRUE(CamerasLinux(roots).cameras().empty());
}

TEST(CamerasLinux, ListsThisMachinesCamerasWithoutFailing)
{
    for (const auto& camera : CamerasLinux().cameras()) {
        EXPECT_TRUE(camera.devicePath.starts_with("/dev/video"));
        EXPECT_FALSE(camera.builtIn && camera.virtualDevice);
    }
}

TEST(CamerasLinux, ObservesVideoNodesComingAndGoing)
{
    FakeTree tree;
    tree.makeFolder("dev");
    SystemRoots roots;
    roots.dev = tree.path("dev");
    CamerasLinux cameras(roots);
    CallCounter calls;
    auto queue = Runtime::shared().createSerialQueue("camera-test");

    Error error;
    auto observation = cameras.observeConnections(queue, [&] { calls.add(); }, &error);
    ASSERT_TRUE(observation) << error.summary();

    tree.write("dev/video7", "");
    EXPECT_TRUE(calls.waitForMoreThan(0));
    int afterConnect = calls.count();
    std::filesystem::remove(tree.path("dev/video7"));
    EXPECT_TRUE(calls.waitForMoreThan(afterConnect));

    observation.reset();
    // Nothing runs once the observation has gone (the queue is drained first).
    int afterStop = calls.count();
    tree.write("dev/video8", "");
    queue->sync([] {});
    EXPECT_EQ(calls.count(), afterStop);
}

TEST(CamerasLinux, ObservationOfAMissingFolderFails)
{
    SystemRoots roots;
    roots.dev = "/nonexistent/dev";
    Error error;
    auto observation = CamerasLinux(roots).observeConnections(
        Runtime::shared().createSerialQueue("camera-test"), [] {}, &error);
    EXPECT_FALSE(observation);
    EXPECT_EQ(error.code, ENOENT);
}

}
}
