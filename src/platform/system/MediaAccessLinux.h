#pragma once

#include "platform/system/MediaAccess.h"

namespace lorvane {

// Linux asks no permission of a program before it captures: any program of
// the user may open the microphone and camera devices the user may open, and
// on X11 read the screen. So access is authorized, and a request is granted
// without asking anyone. (Whether a device exists and opens is another
// question, which capturing itself answers.)
class MediaAccessLinux final : public MediaAccess {
public:
    MediaAuthorization authorization(MediaKind kind) override;
    void requestAccess(MediaKind kind, std::function<void(bool granted)> completion) override;
    bool screenCaptureAllowed() override;
};

}
