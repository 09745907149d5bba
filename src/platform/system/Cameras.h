#pragma once

#include "platform/core/Error.h"
#include "platform/runtime/Runtime.h"

#include <memory>
#include <string>
#include <vector>

namespace lorvane {

// One video capture device.
struct CameraDevice {
    std::string name; // what the device calls itself; may be empty
    // The identifier the system keeps for the device while it is connected
    // (on Linux the bus position, e.g. "usb-0000:00:14.0-5"); may be empty.
    std::string uniqueID;
    std::string driver;     // e.g. "uvcvideo", "v4l2 loopback"
    std::string devicePath; // e.g. "/dev/video0"
    bool builtIn = false;   // built into the computer
    // Provided by software rather than hardware (a loopback device fed by a
    // streaming or effects program).
    bool virtualDevice = false;

    bool operator==(const CameraDevice&) const = default;
};

// An observation of camera connections; destroying it ends the observation.
//
// Threads: may be destroyed on any thread; once the destructor has returned
// the handler is never started again (a handler that is running finishes).
class CameraObservation {
public:
    virtual ~CameraObservation();
};

// The video capture devices of the machine. Only devices that can capture
// video are listed (not metadata or output nodes), each physical device once.
// Devices this user cannot open are left out: no program of the user can use
// them either.
//
// Threads: every method may be called from any thread.
class Cameras {
public:
    virtual ~Cameras();

    // The cameras connected now, in the system's order.
    virtual std::vector<CameraDevice> cameras() = 0;

    // Runs `handler` on `queue` after cameras were connected or disconnected
    // (also after their device permissions changed). The handler is only told
    // that something changed; it asks cameras() for the new set. Changes that
    // come while a run is queued are merged into it. The queue is kept alive by
    // the observation. Null, with the error, when the system cannot report
    // changes.
    [[nodiscard]] virtual std::unique_ptr<CameraObservation> observeConnections(
        std::shared_ptr<DispatchQueue> queue, Task handler, Error* error)
        = 0;
};

}
