#include "platform/system/V4l2Devices.h"

#include "platform/system/LinuxFiles.h"

#include <climits>
#include <cstdlib>
#include <linux/videodev2.h>
#include <string_view>

namespace lorvane::v4l2 {

namespace {

constexpr std::string_view kVirtualDrivers[] = {
    "v4l2 loopback",
    "v4l2loopback",
    "akvcam",
    "vivid",
};

// How far up the device tree the USB device may lie above the video node's
// device (the USB interface, then the device).
constexpr int kMaxParentLevels = 4;

std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}

bool capturesVideo(const NodeFacts& node)
{
    uint32_t caps = (node.capabilities & V4L2_CAP_DEVICE_CAPS) ? node.deviceCaps : node.capabilities;
    return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

bool isVirtual(const NodeFacts& node)
{
    for (auto driver : kVirtualDrivers) {
        if (node.driver == driver)
            return true;
    }
    return node.busInfo.starts_with("platform:v4l2loopback");
}

bool isBuiltIn(const std::string& sysRoot, const std::string& nodeName)
{
    std::string link = sysRoot + "/class/video4linux/" + nodeName + "/device";
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved))
        return false;
    std::string device = resolved;
    for (int level = 0; level < kMaxParentLevels && !device.empty(); ++level) {
        std::string removable = linuxfiles::readTrimmed(device + "/removable");
        if (!removable.empty())
            return removable == "fixed";
        device = parentOf(device);
    }
    return false;
}

}
