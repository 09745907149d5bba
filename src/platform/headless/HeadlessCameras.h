#pragma once

#include "platform/system/Cameras.h"

#include <mutex>
#include <optional>

namespace lorvane {

class QueuedHandler;

// Scripted cameras for tests: connecting and disconnecting tells every
// observation on its queue, as the system would.
//
// Threads: every method may be called from any thread.
class HeadlessCameras final : public Cameras {
public:
    // Replaces the set without telling the observations (the state at start).
    void setCameras(std::vector<CameraDevice> cameras);
    void connectCamera(CameraDevice camera);
    // Removes the cameras whose uniqueID (or, for cameras without one, name)
    // is `key`.
    void disconnectCamera(const std::string& key);
    // Later observations fail with the error (nullopt lets them through again).
    void failObservations(std::optional<Error> error);
    // How many observations run now.
    size_t observationCount();

    std::vector<CameraDevice> cameras() override;
    [[nodiscard]] std::unique_ptr<CameraObservation> observeConnections(
        std::shared_ptr<DispatchQueue> queue, Task handler, Error* error) override;

private:
    void notify();

    std::mutex mutex_;
    std::vector<CameraDevice> cameras_;
    std::vector<std::weak_ptr<QueuedHandler>> observers_;
    std::optional<Error> observationFailure_;
};

}
