#pragma once

#include "platform/system/MediaAccess.h"

#include <map>
#include <mutex>
#include <vector>

namespace lorvane {

// Scripted capture permissions for tests. At first everything is authorized
// and requests are granted. Answers to requests come on the runtime's global
// queue, as the real ones do.
//
// Threads: every method may be called from any thread.
class HeadlessMediaAccess final : public MediaAccess {
public:
    void setAuthorization(MediaKind kind, MediaAuthorization authorization);
    // What the user answers when asked; a granted request also authorizes.
    void setRequestAnswer(MediaKind kind, bool granted);
    void setScreenCaptureAllowed(bool allowed);
    // Every requestAccess() so far.
    std::vector<MediaKind> requests();

    MediaAuthorization authorization(MediaKind kind) override;
    void requestAccess(MediaKind kind, std::function<void(bool granted)> completion) override;
    bool screenCaptureAllowed() override;

private:
    std::mutex mutex_;
    std::map<MediaKind, MediaAuthorization> authorizations_;
    std::map<MediaKind, bool> answers_;
    bool screenCaptureAllowed_ = true;
    std::vector<MediaKind> requests_;
};

}
