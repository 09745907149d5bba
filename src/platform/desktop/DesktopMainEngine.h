#pragma once

#include "platform/desktop/DesktopHostResolver.h"
#include "platform/web/MainEngine.h"

#include <memory>

namespace lorvane {

// The engine of the exam's main page on Qt WebEngine (Chromium), in a profile
// of its own: off the record, the engine's own user agent; each navigation of
// every frame passes onBeforeBrowse, and every other request of the profile
// (the pages' own and their workers') onBeforeResourceLoad. The profile's
// request hook tells neither the page nor the frame that asks: each open
// browser's client decides for its main frame, one refusal cancels the
// request, and with no browser open nothing is sent. The script of a service
// worker is asked onBeforeWorkerStart too. No page starts a shared worker
// (the engine runs none: their WebSocket connections pass no request hook).
//
// How the engine's hooks map onto Qt WebEngine, which runs its sub-processes
// itself (never this program):
// - executeSubprocess() always answers -1: this process is the browser process;
// - initialize() asks the hooks for the command line of the browser process
//   and then of the render processes (one switch list for the whole engine,
//   which passes Chromium's own on to its sub-processes), and registers the
//   extensions (onWebKitInitialized);
// - an extension's script runs in every frame before the page's own; its
//   native functions reach their handler over a web channel, after the call
//   returned (MainEngineCapabilities::synchronousNativeFunctions is off);
// - onContextCreated runs once per navigation of the main frame, before the
//   document exists, and the globals it sets are given to every frame of that
//   document by a script run before the page's own
//   (MainEngineCapabilities::perContextGlobals is off), in which each frame
//   draws the random texts itself;
// - PDFs show in the engine's own viewer; its requests for its own parts
//   reach no client;
// - sub-frames are not reachable: only the main frame loads and runs scripts
//   (loadURL and executeJavaScript for another frame do nothing).
// A browser's view keeps its distances from the edges of its host window's
// content as that changes size. A browser without a host window (a pop-up)
// shows in a window of its own.
// A certificate error goes to the client (onCertificateError); a server's
// log-in waits for onAuthenticationChallenge in a nested event loop, and a
// proxy's is refused (nothing is sent without the client's credential); the
// end of the render process that showed a browser's page goes to the client
// (onRenderProcessTerminated) on a later turn of the event loop, and
// reload() starts a new one for the page.
// The profile hands no URL to another program of the desktop (a scheme the
// engine does not load fails, and is logged), lets no local document read
// files, and lets no script paste. Its context menu holds what
// onBeforeContextMenu chose of the engine's entries and "Inspect Element",
// which shows the engine's inspector in a panel over the lower part of the
// browser's window (which may be full screen and kept above every other);
// the engine never opens a debugging port. A file
// control waits for onFileDialog in a nested event loop, as the engine's own
// dialog would. While the pasteboard is private
// (QtPasteboard::pagesPastePrivately), paste keys go to onPaste and middle
// clicks and text dragged in from other programs never reach the page;
// insertText commits its text as an input method does, into the focused
// field of any frame.
//
// Threads: main thread only (asserted); the clients' and hooks' calls come
// from the application's event loop. Lifetime: borrows the hooks and clients
// as MainEngine says; the host resolver must outlive the engine.
class DesktopMainEngine final : public MainEngine {
public:
    explicit DesktopMainEngine(DesktopHostResolver hostResolver);
    ~DesktopMainEngine() override;
    DesktopMainEngine(const DesktopMainEngine&) = delete;
    DesktopMainEngine& operator=(const DesktopMainEngine&) = delete;

    const MainEngineCapabilities& capabilities() const override;
    [[nodiscard]] int executeSubprocess(EngineAppHooks& hooks, const std::vector<std::string>& arguments) override;
    [[nodiscard]] bool initialize(EngineAppHooks& hooks, const EngineSettings& settings, Error* error) override;
    [[nodiscard]] std::optional<EngineBrowser> createBrowser(WindowHandle host, Rect bounds, EngineClient& client,
        const std::string& url, const EngineBrowserSettings& settings, Error* error) override;
    void closeBrowser(EngineBrowser browser) override;
    WindowHandle hostWindow(EngineBrowser browser) const override;
    EngineFrame mainFrame(EngineBrowser browser) const override;
    std::string frameURL(EngineFrame frame) const override;
    void loadURL(EngineFrame frame, const std::string& url) override;
    void reload(EngineBrowser browser) override;
    void insertText(EngineBrowser browser, const std::string& text) override;
    void executeJavaScript(
        EngineFrame frame, const std::string& code, const std::string& scriptURL, int startLine) override;
    void shutdown() override;

    // The widget showing the browser (for screenshots and synthetic input in
    // tests), or null for a browser that is gone. It is a QWidget.
    void* viewForTesting(EngineBrowser browser) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}
