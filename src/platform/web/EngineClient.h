#pragma once

#include "platform/web/AuthenticationChallenge.h"
#include "platform/web/EngineHandles.h"
#include "platform/web/OnceReply.h"
#include "platform/web/PageDelegate.h"
#include "platform/web/ServerTrustHandler.h"

#include <optional>
#include <string>
#include <string_view>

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

// How the process that ran a browser's page (its renderer) ended.
struct RenderProcessEnd {
    enum class Kind {
        Normal,   // it exited by itself with status 0
        Abnormal, // it exited by itself with another status
        Crashed,  // a fault of its own ended it
        Killed,   // a signal or the system (out of memory) ended it
    };
    Kind kind = Kind::Abnormal;
    // The exit status, or the number of the signal that ended it.
    int exitCode = 0;

    bool operator==(const RenderProcessEnd&) const = default;
};

// "ended normally", "ended abnormally", "crashed", "was killed".
std::string_view renderProcessEndText(RenderProcessEnd::Kind kind);

// What the main engine asks of the program about its browsers: their life
// span, their navigations and sub-resources, certificate errors, pop-ups,
// log-ins, media permissions, script dialogs, file controls, context menus
// and pastes. The main window's engine glue implements it.
//
// Threads: every call on the main thread.
// Lifetime: given to MainEngine::createBrowser; must outlive the browser's
// onBeforeClose.
class EngineClient {
public:
    virtual ~EngineClient();

    // The browser exists (its page begins to load).
    virtual void onAfterCreated(EngineBrowser browser) = 0;
    // The browser is asked to close, by the program (MainEngine::closeBrowser)
    // or by its page (a script's window.close()): false lets the engine close
    // it (then onBeforeClose follows), true keeps it open and showing its page.
    virtual bool doClose(EngineBrowser browser) = 0;
    // The browser is going; calls for it do nothing from now on.
    virtual void onBeforeClose(EngineBrowser browser) = 0;
    // The process that ran the browser's page ended while the browser is
    // open (killed, crashed, out of memory): the browser shows nothing of
    // its page until it is loaded again (MainEngine::reload).
    virtual void onRenderProcessTerminated(EngineBrowser browser, const RenderProcessEnd& end) = 0;
    // A frame is about to navigate to `url`: a link, a form, a script, a
    // history step or loadURL (isRedirect false), or the server's redirect of
    // a navigation under way (isRedirect true). True cancels the navigation:
    // the frame keeps its document and nothing is loaded. Called for every
    // frame before anything is sent; frame.isMain tells the main frame.
    virtual bool onBeforeBrowse(EngineBrowser browser, EngineFrame frame, const std::string& url, bool isRedirect) = 0;
    // A frame's document asks for a sub-resource (an image, a script, a style
    // sheet, a fetch, a WebSocket, ...), or its server redirects one: true
    // cancels the request before anything is sent. Frame navigations are
    // onBeforeBrowse's alone.
    virtual bool onBeforeResourceLoad(EngineBrowser browser, EngineFrame frame, const std::string& url) = 0;
    // A frame's document starts a worker that lives apart from every frame (a
    // shared or a service worker) from the script at `scriptURL`, whose load
    // onBeforeResourceLoad let through. The engine puts the worker's requests
    // to onBeforeResourceLoad as the frame's, but not the WebSocket
    // connections it opens: true refuses the worker (its script is not
    // loaded, and it never runs).
    virtual bool onBeforeWorkerStart(EngineBrowser browser, EngineFrame frame, const std::string& scriptURL) = 0;
    // The https server of a frame's load presented a certificate chain that
    // the engine's own verification refused (an unknown anchor, a wrong host
    // name, expired): Trust goes on with the load, Refuse (and a dropped
    // reply) ends it with LoadErrorKind::ServerCertificateUntrusted. The
    // engine holds the load until the reply.
    virtual void onCertificateError(EngineBrowser browser, EngineFrame frame, const std::string& url,
        const ServerTrustChallenge& challenge, OnceReply<ServerTrustDecision> reply)
        = 0;
    // The server of a frame's load asks for a log-in (status 401): answer with
    // a credential (sent, and kept for the protection space until the engine
    // stops), cancel (the load fails) or default handling (the server's
    // refusal is shown). A dropped reply cancels. The engine holds the load
    // until the reply and never answers a log-in itself: without the
    // client's credential nothing is sent, not even an empty one. A proxy's
    // demand for a log-in is refused without asking.
    virtual void onAuthenticationChallenge(
        EngineBrowser browser, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply)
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
    // A script of the page (of any frame) shows a dialog and waits for the
    // answer: an alert (the reply closes it), a confirmation (true: OK) or a
    // prompt (the text, or none: cancelled). `pageTitle` is the title of the
    // browser's page. A dropped alert reply closes the alert, a dropped
    // confirmation answers false, a dropped prompt answers none.
    virtual void onScriptAlert(
        EngineBrowser browser, const std::string& pageTitle, const std::string& message, OnceReply<void> reply)
        = 0;
    virtual void onScriptConfirm(
        EngineBrowser browser, const std::string& pageTitle, const std::string& message, OnceReply<bool> reply)
        = 0;
    virtual void onScriptPrompt(EngineBrowser browser, const std::string& pageTitle, const std::string& message,
        const std::string& defaultText, OnceReply<std::optional<std::string>> reply)
        = 0;
    // A page's file control asks for files to upload: answer with the paths
    // of the files chosen (one unless `selection` is Multiple); none, or a
    // dropped reply, uploads nothing. The page waits for the reply.
    virtual void onFileDialog(EngineBrowser browser, FileSelection selection, OnceReply<std::vector<std::string>> reply)
        = 0;
    // The user opens the page's context menu: answers the entries to show, in
    // order, chosen from the engine's own (`defaultItems`, which hold
    // kContextMenuTagInspectElement where the engine can show its inspector);
    // none shows no menu.
    virtual std::vector<ContextMenuItem> onBeforeContextMenu(
        EngineBrowser browser, std::vector<ContextMenuItem> defaultItems)
        = 0;
    // While the pasteboard is private (Pasteboard::setPrivate), the engine
    // never pastes from the session's clipboard or selection: a paste key in
    // the page (Control+V, Control+Shift+V, Shift+Insert) comes here instead,
    // and the client inserts what it keeps (MainEngine::insertText); a middle
    // click pastes nothing.
    virtual void onPaste(EngineBrowser browser) = 0;
};

}
