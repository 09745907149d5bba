#pragma once

#include "platform/core/Error.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WindowHandle.h"
#include "platform/web/EngineHandles.h"

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class EngineAppHooks;
class EngineClient;

// Where main engines differ. A default-made value describes an engine that
// offers everything; each field says what differs without it.
struct MainEngineCapabilities {
    // onContextCreated runs for every frame's script context, before the
    // page's scripts, so that each context gets values of its own. Without
    // it, it runs once per document of the main frame, and the globals it
    // sets are given to every frame of that document (all frames see the
    // same values, except the random texts of
    // ScriptContext::setRandomTextGlobal, which each frame draws itself).
    bool perContextGlobals = true;
    // A native function runs while the script's call waits. Without it the
    // engine passes the call on later (the script goes on at once), and the
    // handler's answer changes nothing.
    bool synchronousNativeFunctions = true;
    // Every request of the engine can be judged before anything of it is
    // sent, a sub-resource's redirect target included: by the client's hooks
    // where the engine asks them first, else by the program's proxy the
    // engine runs behind (EngineSettings::proxy). Without it, the engine
    // sends the request a sub-resource's redirect leads to before the client
    // hears of it, so that no filter of the program keeps it on the machine.
    bool judgesRequestsBeforeSending = true;

    bool operator==(const MainEngineCapabilities&) const = default;
};

// Settings of the whole engine, fixed at initialize().
struct EngineSettings {
    // Runs the engine's processes without their sandbox.
    bool sandboxDisabled = false;
    // The proxy ("127.0.0.1:port") every connection of the engine goes
    // through, whatever its scheme and host (loopback ones too); none: direct.
    std::optional<std::string> proxy {};
    // Base64 SHA-256 hashes of public keys (SubjectPublicKeyInfo) the engine
    // accepts in a server's chain in place of a verified certificate: the
    // key of the interception proxy's leaves, which never leaves memory.
    std::vector<std::string> acceptedPublicKeyHashes {};
};

// A per-browser switch of the engine: its own default, or forced either way.
enum class EngineFeatureState { Default, Enabled, Disabled };

// Settings of one browser, fixed at createBrowser().
struct EngineBrowserSettings {
    EngineFeatureState javaScript = EngineFeatureState::Default;
    EngineFeatureState javaScriptAccessClipboard = EngineFeatureState::Default;
    EngineFeatureState webGL = EngineFeatureState::Default;
};

// The engine of the exam's main page, shown in the main browser window.
// Little of the program stands between its pages and the network: no
// response policy, no custom user agent; the program sets its command line,
// its script extension and context globals (EngineAppHooks), hears each
// navigation of every frame and each sub-resource request before it is sent
// and may cancel it, decides certificate errors, pop-ups, media permissions,
// file controls, context menus and pastes (EngineClient). No engine opens a
// debugging port: its inspector, where the client offers it, shows in the
// program's own window of the page.
//
// The process entry calls executeSubprocess() and then initialize() before
// anything else of the engine; the engine serves its events from the
// program's main loop (createBrowser returns at once), until shutdown().
//
// Threads: main thread only. Lifetime: borrows the hooks and clients it is
// given until shutdown().
class MainEngine {
public:
    virtual ~MainEngine();

    virtual const MainEngineCapabilities& capabilities() const = 0;

    // Lets the engine run this process as one of its sub-processes when its
    // arguments (the program first) say so: answers the process's exit status
    // (0 or more: the process ends with it), or -1 for the browser process,
    // which goes on.
    [[nodiscard]] virtual int executeSubprocess(EngineAppHooks& hooks, const std::vector<std::string>& arguments) = 0;
    // Starts the engine in the browser process.
    [[nodiscard]] virtual bool initialize(EngineAppHooks& hooks, const EngineSettings& settings, Error* error) = 0;

    // Makes a browser showing `url` as a child of the `host` window's content,
    // at `bounds` (content coordinates, whole points); client->onAfterCreated
    // follows on a later turn of the main loop. Fails when the engine is not
    // initialized or cannot make the browser.
    [[nodiscard]] virtual std::optional<EngineBrowser> createBrowser(WindowHandle host, Rect bounds,
        EngineClient& client, const std::string& url, const EngineBrowserSettings& settings, Error* error)
        = 0;
    // Asks the browser to close (EngineClient::doClose decides).
    virtual void closeBrowser(EngineBrowser browser) = 0;
    // The window the browser was created in.
    virtual WindowHandle hostWindow(EngineBrowser browser) const = 0;

    virtual EngineFrame mainFrame(EngineBrowser browser) const = 0;
    // The URL of the frame's document ("" for a frame that is gone).
    virtual std::string frameURL(EngineFrame frame) const = 0;
    // Navigates the frame.
    virtual void loadURL(EngineFrame frame, const std::string& url) = 0;
    // Loads the browser's page again (its main frame's document), also after
    // the process that ran it ended; a new one is started then.
    virtual void reload(EngineBrowser browser) = 0;
    // Inserts `text` where the browser's page has the keyboard focus (the
    // focused field of whichever frame), as if typed.
    virtual void insertText(EngineBrowser browser, const std::string& text) = 0;
    // Runs a script in the frame's document without waiting for it;
    // `scriptURL` and `startLine` name the script in the engine's error
    // messages.
    virtual void executeJavaScript(
        EngineFrame frame, const std::string& code, const std::string& scriptURL, int startLine)
        = 0;

    // Stops the engine: the client of each browser still open hears
    // onBeforeClose first; nothing is called afterwards.
    virtual void shutdown() = 0;
};

}
