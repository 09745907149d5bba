#pragma once

#include <functional>

namespace lorvane {

enum class MediaKind {
    Audio, // the microphone
    Video, // the camera
};

enum class MediaAuthorization {
    NotDetermined, // the user was not asked yet
    Restricted,    // the system does not let the user decide
    Denied,
    Authorized,
};

// Whether this program may capture sound, video and the screen.
//
// Threads: every method may be called from any thread.
class MediaAccess {
public:
    virtual ~MediaAccess();

    virtual MediaAuthorization authorization(MediaKind kind) = 0;

    // Asks the user for access where the system asks; `completion` receives
    // whether access is granted, later, on a thread of the runtime's global
    // queue (never inside this call).
    virtual void requestAccess(MediaKind kind, std::function<void(bool granted)> completion) = 0;

    // Whether the program may record the screen.
    virtual bool screenCaptureAllowed() = 0;
};

}
