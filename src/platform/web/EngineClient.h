#pragma once

#include "platform/web/EngineHandles.h"
#include "platform/web/OnceReply.h"

#include <string>

namespace lorvane {

// The capture devices a page asks to use.
struct MediaPermissions {
    bool deviceAudioCapture = false; // the microphone
    bool deviceVideoCapture = false; // the camera
    bool desktopAudioCapture = false; // the sound of the whole machine
    bool desktopVideoCapture = false; // the screen

    bool any() const { return deviceAudioCapture || deviceVideoCapture || desktopAudioCapture || desktopVideoCapture; }
    bool operator==(const MediaPermissions&) const = default;
};

// What the main engine asks of the program about its browsers: their life
// span, pop-ups and media permissions. The main window's engine glue
// implements it.
//
// Threads: every call on the main thread.
// Lifetime: given to MainEngine::createBrowser; must outlive the browser's
// onBeforeClose.
class EngineClient {
public:
    virtual ~EngineClient();

    // The browser exists (its page begins to load).
    virtual void onAfterCreated(EngineBrowser browser) = 0;
    // The browser is asked to close: false lets the engine close it (then
    // onBeforeClose follows), true keeps it open for the program to close.
    virtual bool doClose(EngineBrowser browser) = 0;
    // The browser is going; calls for it do nothing from now on.
    virtual void onBeforeClose(EngineBrowser browser) = 0;
    // A link with a new-window target or a script asks for a pop-up window:
    // true cancels the window, false lets the engine open it as a browser of
    // its own (with this client).
    virtual bool onBeforePopup(EngineBrowser browser, EngineFrame frame, const std::string& targetURL) = 0;
    // A page asks for capture devices: answer with the permissions granted
    // (a dropped reply grants none).
    virtual void onRequestMediaAccessPermission(EngineBrowser browser, EngineFrame frame,
        const std::string& requestingOrigin, MediaPermissions requested, OnceReply<MediaPermissions> reply)
        = 0;
};

}
