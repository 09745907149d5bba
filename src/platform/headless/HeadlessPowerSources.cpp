#include "platform/headless/HeadlessPowerSources.h"

#include "platform/headless/QueuedHandler.h"

namespace lorvane {

namespace {

class HeadlessPowerSourceObservation final : public PowerSourceObservation {
public:
    explicit HeadlessPowerSourceObservation(std::shared_ptr<QueuedHandler> handler)
        : handler_(std::move(handler))
    {
    }
    ~HeadlessPowerSourceObservation() override { handler_->stop(); }

private:
    std::shared_ptr<QueuedHandler> handler_;
};

}

void HeadlessPowerSources::setSources(std::vector<PowerSource> sources)
{
    std::vector<std::shared_ptr<QueuedHandler>> live;
    {
        std::lock_guard lock(mutex_);
        sources_ = std::move(sources);
        std::erase_if(observers_, [](const std::weak_ptr<QueuedHandler>& observer) {
            auto handler = observer.lock();
            return !handler || handler->isStopped();
        });
        for (const auto& observer : observers_) {
            if (auto handler = observer.lock())
                live.push_back(std::move(handler));
        }
    }
    for (const auto& handler : live)
        handler->request();
}

std::vector<PowerSource> HeadlessPowerSources::sources()
{
    std::lock_guard lock(mutex_);
    return sources_;
}

std::unique_ptr<PowerSourceObservation> HeadlessPowerSources::observeChanges(
    std::shared_ptr<DispatchQueue> queue, Task handler, Error*)
{
    auto queued = QueuedHandler::create(std::move(queue), std::move(handler));
    std::lock_guard lock(mutex_);
    observers_.push_back(queued);
    return std::make_unique<HeadlessPowerSourceObservation>(std::move(queued));
}

}
