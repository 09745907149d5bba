#include "platform/headless/HeadlessCameras.h"

#include "platform/headless/QueuedHandler.h"

#include <algorithm>

namespace lorvane {

namespace {

class HeadlessCameraObservation final : public CameraObservation {
public:
    explicit HeadlessCameraObservation(std::shared_ptr<QueuedHandler> handler)
        : handler_(std::move(handler))
    {
    }
    ~HeadlessCameraObservation() override { handler_->stop(); }

private:
    std::shared_ptr<QueuedHandler> handler_;
};

}

void HeadlessCameras::setCameras(std::vector<CameraDevice> cameras)
{
    std::lock_guard lock(mutex_);
    cameras_ = std::move(cameras);
}

void HeadlessCameras::connectCamera(CameraDevice camera)
{
    {
        std::lock_guard lock(mutex_);
        cameras_.push_back(std::move(camera));
    }
    notify();
}

void HeadlessCameras::disconnectCamera(const std::string& key)
{
    {
        std::lock_guard lock(mutex_);
        std::erase_if(cameras_, [&](const CameraDevice& camera) {
            return (camera.uniqueID.empty() ? camera.name : camera.uniqueID) == key;
        });
    }
    notify();
}

void HeadlessCameras::failObservations(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    observationFailure_ = std::move(error);
}

size_t HeadlessCameras::observationCount()
{
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& observer) {
        auto handler = observer.lock();
        return !handler || handler->isStopped();
    });
    return observers_.size();
}

void HeadlessCameras::notify()
{
    std::vector<std::shared_ptr<QueuedHandler>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (auto handler = observer.lock())
                live.push_back(std::move(handler));
        }
    }
    for (const auto& handler : live)
        handler->request();
}

std::vector<CameraDevice> HeadlessCameras::cameras()
{
    std::lock_guard lock(mutex_);
    return cameras_;
}

std::unique_ptr<CameraObservation> HeadlessCameras::observeConnections(
    std::shared_ptr<DispatchQueue> queue, Task handler, Error* error)
{
    std::lock_guard lock(mutex_);
    if (observationFailure_) {
        setError(error, *observationFailure_);
        return nullptr;
    }
    auto queued = QueuedHandler::create(std::move(queue), std::move(handler));
    observers_.push_back(queued);
    return std::make_unique<HeadlessCameraObservation>(std::move(queued));
}

}
