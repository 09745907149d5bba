#pragma once

#include "platform/web/EngineHandles.h"
#include "platform/web/OnceReply.h"
#include "platform/web/ServerTrustHandler.h"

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
// span, their navigations, certificate errors, pop-ups and media
// permissions. The main window's engine glue implements it.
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
    // A frame is about to navigate to `url`: a link, a form, a script, a
    // history step or loadURL (isRedirect false), or the server's redirect of
    // a navigation under way (isRedirect true). True cancels the navigation:
    // the frame keeps its document and nothing is loaded. Called for every
    // frame before anything is sent; frame.isMain tells the main frame.
    virtual bool onBeforeBrowse(EngineBrowser browser, EngineFrame frame, const std::string& url, bool isRedirect) = 0;
    // The https server of a frame's load presented a certificate chain that
    // the engine's own verification refused (an unknown anchor, a wrong host
    // name, expired): Trust goes on with the load, Refuse (and a dropped
    // reply) ends it with LoadErrorKind::ServerCertificateUntrusted. The
    // engine holds the load until the reply.
    virtual void onCertificateError(EngineBrowser browser, EngineFrame frame, const std::string& url,
        const ServerTrustChallenge& challenge, OnceReply<ServerTrustDecision> reply)
        = 0;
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
