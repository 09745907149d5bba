#pragma once

#include <string>

namespace lorvane {

// One video source as the camera guard sees it.
struct QVTCameraDevice {
    // The display name; "unnamed camera" when the device reports none.
    std::string name;
    // The system's identifier of the device; may be empty.
    std::string uniqueID;
    bool isBuiltIn = false;
    // Provided by software (a loopback device fed by a streaming program).
    bool isVirtual = false;
    // Which interface reported it ("V4L2").
    std::string source;

    // What identifies the camera: the unique id, else the name.
    const std::string& key() const { return uniqueID.empty() ? name : uniqueID; }

    bool operator==(const QVTCameraDevice&) const = default;
};

}
