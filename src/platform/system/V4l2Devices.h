#pragma once

// Internal to platform/system: how CamerasLinux judges a V4L2 device node.

#include <cstdint>
#include <string>

namespace lorvane::v4l2 {

// What VIDIOC_QUERYCAP tells about a device node.
struct NodeFacts {
    std::string driver;
    std::string card;
    std::string busInfo;
    uint32_t capabilities = 0; // of the whole device
    uint32_t deviceCaps = 0;   // of this node, when capabilities has V4L2_CAP_DEVICE_CAPS
};

// Whether the node itself captures video (single- or multi-planar). A camera
// usually has a second node for metadata, which does not.
bool capturesVideo(const NodeFacts& node);

// Whether software rather than hardware provides the node: loopback devices
// that programs feed (e.g. "v4l2 loopback", "platform:v4l2loopback-000"),
// virtual camera and test-pattern drivers.
bool isVirtual(const NodeFacts& node);

// Whether the USB device behind /dev/<nodeName> says it is fixed in the
// computer (its "removable" attribute in sysfs reads "fixed").
bool isBuiltIn(const std::string& sysRoot, const std::string& nodeName);

}
