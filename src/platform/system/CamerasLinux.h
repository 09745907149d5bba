#pragma once

#include "platform/system/Cameras.h"
#include "platform/system/SystemRoots.h"

namespace lorvane {

// The V4L2 capture devices (/dev/video*): each node is asked VIDIOC_QUERYCAP
// and kept when it captures video; nodes of one device (the same bus
// position) count once. Connections are observed with inotify on /dev,
// waited for by a SocketWatcher (a thread of the observation's own).
class CamerasLinux final : public Cameras {
public:
    explicit CamerasLinux(SystemRoots roots = {});

    std::vector<CameraDevice> cameras() override;
    [[nodiscard]] std::unique_ptr<CameraObservation> observeConnections(
        std::shared_ptr<DispatchQueue> queue, Task handler, Error* error) override;

private:
    SystemRoots roots_;
};

}
