#pragma once

#include "platform/headless/HeadlessWebRecords.h"
#include "platform/web/MainEngine.h"
#include "platform/web/ScriptGlobals.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class HeadlessWeb;
class Runtime;

// The simulated engine of the exam's main page, loading from a HeadlessWeb.
// It calls the program's hooks and clients in the engine's order and records
// what the program set and answered:
// - initialize(): the browser process's command line
//   (onBeforeCommandLineProcessing with type "");
// - createBrowser(): onAfterCreated; the first browser starts the render
//   process (its command line with "--type=renderer", then
//   onWebKitInitialized); then the main frame loads the URL: each document
//   makes a script context (onContextCreated, see
//   MainEngineCapabilities::perContextGlobals), then its sub-frames load;
// - every navigation of a frame (the first load, loadURL, a user's or
//   script's navigation, a sub-frame's document, each server redirect):
//   onBeforeBrowse, which may cancel it; then, for an https host whose
//   certificate the system does not trust (HeadlessWeb::setCertificate),
//   onCertificateError, whose Refuse ends the load; then, for a document
//   whose server asks for a log-in (HeadlessResource::login) without a
//   credential kept for its protection space, onAuthenticationChallenge: a
//   credential the server takes is kept and the document loads, one it
//   refuses asks again (one more failure), any other answer shows the
//   server's refusal;
// - each document's sub-resources (HeadlessResource::resources, and each of
//   their server redirects): onBeforeResourceLoad, which may cancel them;
// - each document's workers (HeadlessResource::workers): their script's
//   onBeforeResourceLoad, then onBeforeWorkerStart; recorded as resource
//   loads, cancelled when either refused;
// - closeBrowser() and a script's window.close(): doClose, then
//   onBeforeClose unless the client keeps it;
// - the end of a browser's render process (renderProcessEnds):
//   onRenderProcessTerminated; the page's frames are gone until reload()
//   navigates its main frame to the URL it showed.
// The test acts as the page's user and scripts: pop-ups, media requests,
// calls of the extension's native functions, file controls, context menus,
// paste keys.
//
// Threads: main thread only (asserted); every hook and client call comes on a later turn
// of the runtime's main loop than what caused it, except the calls made
// inside initialize(), executeSubprocess() and shutdown() and synchronous
// native calls. Lifetime: borrows the runtime and the web, and the hooks and
// clients as MainEngine says.
class HeadlessMainEngine final : public MainEngine {
public:
    // The browser process's program.
    static constexpr const char* kProgram = "lorvane";

    HeadlessMainEngine(Runtime& runtime, HeadlessWeb& web);
    ~HeadlessMainEngine() override;
    HeadlessMainEngine(const HeadlessMainEngine&) = delete;
    HeadlessMainEngine& operator=(const HeadlessMainEngine&) = delete;

    void setCapabilities(const MainEngineCapabilities& capabilities) { capabilities_ = capabilities; }
    // Makes initialize() or createBrowser() fail from now on.
    void setInitializationFails(bool fails) { initializationFails_ = fails; }
    void setBrowserCreationFails(bool fails) { browserCreationFails_ = fails; }

    // The page's user or scripts navigate the frame: a link, a form, a
    // script's location change.
    void userNavigates(EngineFrame frame, const std::string& url);
    // The page's scripts: window.open(url) or a link with a new-window target.
    void scriptOpensPopup(EngineFrame frame, const std::string& url);
    void requestMediaAccess(EngineFrame frame, const std::string& origin, MediaPermissions requested);
    // A script calls the native function `name`: whether the handler took the
    // call, or nullopt when no registered extension declares the function or
    // the engine passes calls on later (the record tells then).
    std::optional<bool> callNativeFunction(EngineFrame frame, const std::string& name, std::vector<Value> arguments);
    // A script calls window.close().
    void scriptClosesWindow(EngineBrowser browser);
    // The page's script shows a dialog (the prompt's default text is empty).
    void scriptShowsDialog(EngineBrowser browser, HeadlessScriptDialog::Kind kind, const std::string& message);
    // The user clicks a file control of the page.
    void userOpensFileDialog(EngineBrowser browser, FileSelection selection);
    // The user opens the page's context menu; this engine's own entries are
    // Back, Forward, Reload, Save Page, View Page Source and Inspect Element
    // (kContextMenuTagInspectElement).
    void userOpensContextMenu(EngineBrowser browser);
    // The user presses a paste key while the pasteboard is private.
    void userPastes(EngineBrowser browser);
    // The process that runs the browser's page ends (killed, crashed): the
    // page is gone until the program reloads it; the client hears it.
    void renderProcessEnds(EngineBrowser browser, const RenderProcessEnd& end);

    // What happened, in order: one line per hook or client call and per
    // document loaded, e.g. "onContextCreated browser1/main https://h.test/".
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<HeadlessEngineProcess>& processes() const { return processes_; }
    const std::vector<HeadlessExtension>& extensions() const { return extensions_; }
    const std::vector<HeadlessScriptContext>& contexts() const { return contexts_; }
    const std::vector<HeadlessExecutedScript>& executedScripts() const { return executedScripts_; }
    const std::vector<HeadlessEngineBrowser>& browsers() const { return browsers_; }
    const std::vector<HeadlessMediaRequest>& mediaRequests() const { return mediaRequests_; }
    const std::vector<HeadlessNativeCall>& nativeCalls() const { return nativeCalls_; }
    const std::vector<HeadlessCertificateError>& certificateErrors() const { return certificateErrors_; }
    const std::vector<HeadlessLogInChallenge>& logIns() const { return logIns_; }
    const std::vector<HeadlessResourceLoad>& resourceLoads() const { return resourceLoads_; }
    const std::vector<HeadlessFileDialog>& fileDialogs() const { return fileDialogs_; }
    const std::vector<HeadlessScriptDialog>& scriptDialogs() const { return scriptDialogs_; }
    const std::vector<HeadlessContextMenu>& contextMenus() const { return contextMenus_; }
    const std::vector<HeadlessInsertedText>& insertedTexts() const { return insertedTexts_; }
    bool isInitialized() const { return initialized_; }
    bool isShutDown() const { return shutDown_; }
    const EngineSettings& settings() const { return settings_; }
    // The frames of a browser that exist now, the main frame first.
    std::vector<EngineFrame> frames(EngineBrowser browser) const;
    // The frame showing `url`, in any open browser.
    std::optional<EngineFrame> frameForURL(const std::string& url) const;

    const MainEngineCapabilities& capabilities() const override { return capabilities_; }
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

private:
    struct Browser;
    class Registrar;

    void assertMainThread() const;
    Browser* findBrowser(uint64_t identifier);
    const Browser* findBrowser(uint64_t identifier) const;
    std::string frameName(EngineFrame frame) const;
    void post(std::function<void()> step);
    void startScriptEngine(EngineAppHooks& hooks);
    EngineBrowser addBrowser(WindowHandle host, Rect bounds, EngineClient& client, const std::string& url,
        const EngineBrowserSettings& settings, bool isPopup);
    void beginNavigation(EngineFrame frame, const std::string& url, bool isRedirect, int redirects);
    void checkCertificate(EngineFrame frame, const std::string& url, std::function<void()> proceed);
    void logIn(EngineFrame frame, const std::string& url, int failures, std::function<void()> proceed);
    void navigate(EngineFrame frame, const std::string& url);
    void makeContext(EngineFrame frame, const std::string& url, const ScriptGlobals* sharedGlobals);
    void loadResource(EngineFrame frame, const std::string& url, int redirects);
    void startWorker(EngineFrame frame, const std::string& url);
    void askToClose(EngineBrowser browser);
    void closeNow(EngineBrowser browser);

    Runtime& runtime_;
    HeadlessWeb& web_;
    std::shared_ptr<bool> alive_;
    MainEngineCapabilities capabilities_;
    bool initializationFails_ = false;
    bool browserCreationFails_ = false;
    EngineAppHooks* hooks_ = nullptr;
    EngineSettings settings_;
    bool initialized_ = false;
    bool shutDown_ = false;
    bool renderProcessStarted_ = false;
    uint64_t lastIdentifier_ = 0;
    std::vector<std::unique_ptr<Browser>> liveBrowsers_;
    // The handlers of the extensions, by extension index.
    std::vector<std::unique_ptr<NativeFunctionHandler>> handlers_;

    std::vector<std::string> events_;
    std::vector<HeadlessEngineProcess> processes_;
    std::vector<HeadlessExtension> extensions_;
    std::vector<HeadlessScriptContext> contexts_;
    std::vector<HeadlessExecutedScript> executedScripts_;
    std::vector<HeadlessEngineBrowser> browsers_;
    std::vector<HeadlessMediaRequest> mediaRequests_;
    std::vector<HeadlessNativeCall> nativeCalls_;
    std::vector<HeadlessCertificateError> certificateErrors_;
    std::vector<HeadlessLogInChallenge> logIns_;
    // Credentials the servers took, by protection space ("user", "password").
    std::map<std::string, std::pair<std::string, std::string>> credentials_;
    std::vector<HeadlessResourceLoad> resourceLoads_;
    std::vector<HeadlessFileDialog> fileDialogs_;
    std::vector<HeadlessScriptDialog> scriptDialogs_;
    std::vector<HeadlessContextMenu> contextMenus_;
    std::vector<HeadlessInsertedText> insertedTexts_;
};

}
