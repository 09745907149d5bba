#include "platform/headless/HeadlessMediaAccess.h"

#include "platform/runtime/Runtime.h"

namespace lorvane {

void HeadlessMediaAccess::setAuthorization(MediaKind kind, MediaAuthorization authorization)
{
    std::lock_guard lock(mutex_);
    authorizations_[kind] = authorization;
}

void HeadlessMediaAccess::setRequestAnswer(MediaKind kind, bool granted)
{
    std::lock_guard lock(mutex_);
    answers_[kind] = granted;
}

void HeadlessMediaAccess::setScreenCaptureAllowed(bool allowed)
{
    std::lock_guard lock(mutex_);
    screenCaptureAllowed_ = allowed;
}

std::vector<MediaKind> HeadlessMediaAccess::requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

MediaAuthorization HeadlessMediaAccess::authorization(MediaKind kind)
{
    std::lock_guard lock(mutex_);
    auto found = authorizations_.find(kind);
    return found == authorizations_.end() ? MediaAuthorization::Authorized : found->second;
}

void HeadlessMediaAccess::requestAccess(MediaKind kind, std::function<void(bool granted)> completion)
{
    bool granted;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(kind);
        auto found = answers_.find(kind);
        granted = found == answers_.end() || found->second;
        if (granted)
            authorizations_[kind] = MediaAuthorization::Authorized;
    }
    Runtime::shared().globalQueue().async([completion = std::move(completion), granted] { completion(granted); });
}

bool HeadlessMediaAccess::screenCaptureAllowed()
{
    std::lock_guard lock(mutex_);
    return screenCaptureAllowed_;
}

}
