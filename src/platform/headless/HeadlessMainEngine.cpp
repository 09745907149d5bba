#include "platform/headless/HeadlessMainEngine.h"

#include "platform/core/Assert.h"
#include "platform/core/URL.h"
#include "platform/crypto/Random.h"
#include "platform/headless/HeadlessWeb.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/EngineClient.h"

#include <algorithm>
#include <utility>

namespace lorvane {

namespace {

constexpr std::string_view kErrorDomain = "lorvane.web";
// Redirects followed for one navigation before it fails, as engines do.
constexpr int kMaximumRedirects = 20;

bool isIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The names declared by "native function NAME(" in an extension's source.
std::vector<std::string> declaredNativeFunctions(const std::string& source)
{
    constexpr std::string_view kDeclaration = "native function ";
    std::vector<std::string> names;
    for (size_t at = source.find(kDeclaration); at != std::string::npos; at = source.find(kDeclaration, at + 1)) {
        size_t end = at + kDeclaration.size();
        while (end < source.size() && isIdentifierCharacter(source[end]))
            ++end;
        if (end > at + kDeclaration.size())
            names.push_back(source.substr(at + kDeclaration.size(), end - at - kDeclaration.size()));
    }
    return names;
}

}

struct HeadlessMainEngine::Browser {
    struct Frame {
        EngineFrame frame;
        uint64_t parent = 0;
        std::string url;
    };

    EngineBrowser browser;
    WindowHandle host;
    EngineClient* client = nullptr;
    // Its entry in browsers_.
    size_t record = 0;
    std::vector<Frame> frames;
    // The globals of the main frame's document, for engines that give them
    // to every frame.
    ScriptGlobals documentGlobals;
    bool open = true;

    Frame* find(uint64_t identifier)
    {
        for (Frame& frame : frames) {
            if (frame.frame.identifier == identifier)
                return &frame;
        }
        return nullptr;
    }
};

class HeadlessMainEngine::Registrar final : public ExtensionRegistrar {
public:
    explicit Registrar(HeadlessMainEngine& engine)
        : engine_(engine)
    {
    }

    bool registerExtension(
        const std::string& name, const std::string& source, std::unique_ptr<NativeFunctionHandler> handler) override
    {
        const bool taken = std::any_of(engine_.extensions_.begin(), engine_.extensions_.end(),
            [&](const HeadlessExtension& extension) { return extension.accepted && extension.name == name; });
        HeadlessExtension extension { name, source, declaredNativeFunctions(source), !taken && handler };
        engine_.events_.push_back("registerExtension " + name);
        engine_.extensions_.push_back(extension);
        engine_.handlers_.push_back(extension.accepted ? std::move(handler) : nullptr);
        return extension.accepted;
    }

private:
    HeadlessMainEngine& engine_;
};

HeadlessMainEngine::HeadlessMainEngine(Runtime& runtime, HeadlessWeb& web)
    : runtime_(runtime)
    , web_(web)
    , alive_(std::make_shared<bool>(true))
{
}

HeadlessMainEngine::~HeadlessMainEngine()
{
    *alive_ = false;
}

// The page's scripts.

void HeadlessMainEngine::userNavigates(EngineFrame frame, const std::string& url)
{
    assertMainThread();
    post([this, frame, url] { beginNavigation(frame, url, false, 0); });
}

void HeadlessMainEngine::scriptOpensPopup(EngineFrame frame, const std::string& url)
{
    assertMainThread();
    post([this, frame, url] {
        Browser* browser = findBrowser(frame.browser.identifier);
        if (!browser || !browser->open)
            return;
        events_.push_back("onBeforePopup " + frameName(frame) + " " + url);
        const std::shared_ptr<bool> alive = alive_;
        const bool cancelled = browser->client->onBeforePopup(frame.browser, frame, url);
        if (*alive && !cancelled)
            addBrowser({}, {}, *browser->client, url, browsers_[browser->record].settings, true);
    });
}

void HeadlessMainEngine::requestMediaAccess(EngineFrame frame, const std::string& origin, MediaPermissions requested)
{
    assertMainThread();
    post([this, frame, origin, requested] {
        Browser* browser = findBrowser(frame.browser.identifier);
        if (!browser || !browser->open)
            return;
        const size_t index = mediaRequests_.size();
        mediaRequests_.push_back({ frame, origin, requested, std::nullopt });
        events_.push_back("onRequestMediaAccessPermission " + frameName(frame) + " " + origin);
        OnceReply<MediaPermissions> reply(
            [this, alive = alive_, index](MediaPermissions granted) {
                if (*alive)
                    mediaRequests_[index].granted = granted;
            },
            MediaPermissions {});
        browser->client->onRequestMediaAccessPermission(frame.browser, frame, origin, requested, std::move(reply));
    });
}

std::optional<bool> HeadlessMainEngine::callNativeFunction(
    EngineFrame frame, const std::string& name, std::vector<Value> arguments)
{
    assertMainThread();
    std::optional<size_t> extension;
    for (size_t index = 0; index < extensions_.size(); ++index) {
        const std::vector<std::string>& names = extensions_[index].nativeFunctions;
        if (extensions_[index].accepted && std::find(names.begin(), names.end(), name) != names.end())
            extension = index;
    }
    if (!extension) {
        events_.push_back("no native function " + name);
        return std::nullopt;
    }
    const size_t index = nativeCalls_.size();
    nativeCalls_.push_back({ { name, std::move(arguments), frame.browser, frame }, std::nullopt });
    auto run = [this, alive = alive_, handler = handlers_[*extension].get(), index]() -> bool {
        events_.push_back("execute " + nativeCalls_[index].call.name);
        const NativeCall call = nativeCalls_[index].call;
        const bool handled = handler->execute(call);
        if (*alive)
            nativeCalls_[index].handled = handled;
        return handled;
    };
    if (capabilities_.synchronousNativeFunctions)
        return run();
    post([run] { (void)run(); });
    return std::nullopt;
}

void HeadlessMainEngine::scriptClosesWindow(EngineBrowser browser)
{
    assertMainThread();
    post([this, browser] { askToClose(browser); });
}

void HeadlessMainEngine::scriptShowsDialog(
    EngineBrowser browser, HeadlessScriptDialog::Kind kind, const std::string& message)
{
    assertMainThread();
    post([this, browser, kind, message] {
        Browser* found = findBrowser(browser.identifier);
        if (!found || !found->open)
            return;
        const HeadlessResource* page = web_.find(found->frames.front().url);
        const std::string title = page ? page->title : std::string();
        const size_t index = scriptDialogs_.size();
        scriptDialogs_.push_back({ browser, kind, title, message });
        const auto answer = [this, alive = alive_, index](bool confirmed, std::optional<std::string> text) {
            if (!*alive)
                return;
            scriptDialogs_[index].answered = true;
            scriptDialogs_[index].confirmed = confirmed;
            scriptDialogs_[index].text = std::move(text);
        };
        const std::string browserName = "browser" + std::to_string(browser.identifier);
        switch (kind) {
        case HeadlessScriptDialog::Kind::Alert:
            events_.push_back("onScriptAlert " + browserName + " " + message);
            found->client->onScriptAlert(
                browser, title, message, OnceReply<void>([answer] { answer(false, std::nullopt); }));
            return;
        case HeadlessScriptDialog::Kind::Confirm:
            events_.push_back("onScriptConfirm " + browserName + " " + message);
            found->client->onScriptConfirm(browser, title, message,
                OnceReply<bool>([answer](bool confirmed) { answer(confirmed, std::nullopt); }, false));
            return;
        case HeadlessScriptDialog::Kind::Prompt:
            events_.push_back("onScriptPrompt " + browserName + " " + message);
            found->client->onScriptPrompt(browser, title, message, std::string(),
                OnceReply<std::optional<std::string>>(
                    [answer](std::optional<std::string> text) { answer(false, std::move(text)); }, std::nullopt));
            return;
        }
    });
}

void HeadlessMainEngine::userOpensFileDialog(EngineBrowser browser, FileSelection selection)
{
    assertMainThread();
    post([this, browser, selection] {
        Browser* found = findBrowser(browser.identifier);
        if (!found || !found->open)
            return;
        const size_t index = fileDialogs_.size();
        fileDialogs_.push_back({ browser, selection, std::nullopt });
        events_.push_back("onFileDialog browser" + std::to_string(browser.identifier));
        found->client->onFileDialog(browser, selection,
            OnceReply<std::vector<std::string>>(
                [this, alive = alive_, index](std::vector<std::string> chosen) {
                    if (*alive)
                        fileDialogs_[index].chosenFiles = std::move(chosen);
                },
                std::vector<std::string>()));
    });
}

void HeadlessMainEngine::userOpensContextMenu(EngineBrowser browser)
{
    assertMainThread();
    post([this, browser] {
        Browser* found = findBrowser(browser.identifier);
        if (!found || !found->open)
            return;
        const std::vector<ContextMenuItem> defaults { { 1, "Back" }, { 2, "Forward" }, { 4, "Reload" },
            { 30, "Save Page" }, { 38, "View Page Source" }, { kContextMenuTagInspectElement, "Inspect Element" } };
        events_.push_back("onBeforeContextMenu browser" + std::to_string(browser.identifier));
        const std::shared_ptr<bool> alive = alive_;
        std::vector<ContextMenuItem> shown = found->client->onBeforeContextMenu(browser, defaults);
        if (!*alive)
            return;
        // The engine shows only entries it has.
        std::erase_if(shown, [&](const ContextMenuItem& item) {
            return std::none_of(defaults.begin(), defaults.end(),
                [&](const ContextMenuItem& own) { return own.tag == item.tag; });
        });
        contextMenus_.push_back({ browser, defaults, std::move(shown) });
    });
}

void HeadlessMainEngine::userPastes(EngineBrowser browser)
{
    assertMainThread();
    post([this, browser] {
        Browser* found = findBrowser(browser.identifier);
        if (!found || !found->open)
            return;
        events_.push_back("onPaste browser" + std::to_string(browser.identifier));
        found->client->onPaste(browser);
    });
}

// Observations.

std::vector<EngineFrame> HeadlessMainEngine::frames(EngineBrowser browser) const
{
    std::vector<EngineFrame> frames;
    if (const Browser* found = findBrowser(browser.identifier); found && found->open) {
        for (const Browser::Frame& frame : found->frames)
            frames.push_back(frame.frame);
    }
    return frames;
}

std::optional<EngineFrame> HeadlessMainEngine::frameForURL(const std::string& url) const
{
    for (const auto& browser : liveBrowsers_) {
        if (!browser->open)
            continue;
        for (const Browser::Frame& frame : browser->frames) {
            if (frame.url == url)
                return frame.frame;
        }
    }
    return std::nullopt;
}

// MainEngine.

int HeadlessMainEngine::executeSubprocess(EngineAppHooks& hooks, const std::vector<std::string>& arguments)
{
    assertMainThread();
    EngineCommandLine commandLine = EngineCommandLine::fromArguments(arguments);
    const std::string type = commandLine.processType();
    if (type.empty())
        return -1;
    events_.push_back("onBeforeCommandLineProcessing " + type);
    hooks.onBeforeCommandLineProcessing(type, commandLine);
    processes_.push_back({ type, commandLine });
    if (type == "renderer")
        startScriptEngine(hooks);
    return 0;
}

bool HeadlessMainEngine::initialize(EngineAppHooks& hooks, const EngineSettings& settings, Error* error)
{
    assertMainThread();
    LORVANE_ASSERT(!initialized_ && !shutDown_);
    if (initializationFails_) {
        setError(error, Error::make(std::string(kErrorDomain), 1, "The browser engine could not be started."));
        return false;
    }
    EngineCommandLine commandLine(kProgram);
    events_.push_back("onBeforeCommandLineProcessing browser");
    hooks.onBeforeCommandLineProcessing("", commandLine);
    processes_.push_back({ "", commandLine });
    hooks_ = &hooks;
    settings_ = settings;
    initialized_ = true;
    return true;
}

std::optional<EngineBrowser> HeadlessMainEngine::createBrowser(WindowHandle host, Rect bounds, EngineClient& client,
    const std::string& url, const EngineBrowserSettings& settings, Error* error)
{
    assertMainThread();
    if (!initialized_ || shutDown_) {
        setError(error, Error::make(std::string(kErrorDomain), 2, "The browser engine is not running."));
        return std::nullopt;
    }
    if (browserCreationFails_) {
        setError(error, Error::make(std::string(kErrorDomain), 3, "The browser engine could not make the browser."));
        return std::nullopt;
    }
    return addBrowser(host, bounds, client, url, settings, false);
}

void HeadlessMainEngine::closeBrowser(EngineBrowser browser)
{
    assertMainThread();
    post([this, browser] { askToClose(browser); });
}

WindowHandle HeadlessMainEngine::hostWindow(EngineBrowser browser) const
{
    const Browser* found = findBrowser(browser.identifier);
    return found ? found->host : WindowHandle();
}

EngineFrame HeadlessMainEngine::mainFrame(EngineBrowser browser) const
{
    const Browser* found = findBrowser(browser.identifier);
    return found && found->open ? found->frames.front().frame : EngineFrame();
}

std::string HeadlessMainEngine::frameURL(EngineFrame frame) const
{
    Browser* browser = const_cast<HeadlessMainEngine*>(this)->findBrowser(frame.browser.identifier);
    if (!browser || !browser->open)
        return {};
    const Browser::Frame* found = browser->find(frame.identifier);
    return found ? found->url : std::string();
}

void HeadlessMainEngine::loadURL(EngineFrame frame, const std::string& url)
{
    assertMainThread();
    post([this, frame, url] { beginNavigation(frame, url, false, 0); });
}

void HeadlessMainEngine::reload(EngineBrowser browser)
{
    assertMainThread();
    post([this, browser] {
        Browser* found = findBrowser(browser.identifier);
        if (!found || !found->open)
            return;
        events_.push_back("reload browser" + std::to_string(browser.identifier));
        const EngineFrame main = found->frames.front().frame;
        const std::string url = found->frames.front().url;
        beginNavigation(main, url, false, 0);
    });
}

void HeadlessMainEngine::renderProcessEnds(EngineBrowser browser, const RenderProcessEnd& end)
{
    assertMainThread();
    post([this, browser, end] {
        Browser* found = findBrowser(browser.identifier);
        if (!found || !found->open)
            return;
        // The page's documents went with the process: only the main frame,
        // and the URL it showed, stay for a reload.
        found->frames.resize(1);
        events_.push_back("onRenderProcessTerminated browser" + std::to_string(browser.identifier) + " "
            + std::string(renderProcessEndText(end.kind)) + " " + std::to_string(end.exitCode));
        found->client->onRenderProcessTerminated(browser, end);
    });
}

void HeadlessMainEngine::insertText(EngineBrowser browser, const std::string& text)
{
    assertMainThread();
    const Browser* found = findBrowser(browser.identifier);
    if (!found || !found->open)
        return;
    events_.push_back("insertText browser" + std::to_string(browser.identifier) + " " + text);
    insertedTexts_.push_back({ browser, text });
}

void HeadlessMainEngine::executeJavaScript(
    EngineFrame frame, const std::string& code, const std::string& scriptURL, int startLine)
{
    assertMainThread();
    Browser* browser = findBrowser(frame.browser.identifier);
    if (!browser || !browser->open || !browser->find(frame.identifier))
        return;
    events_.push_back("executeJavaScript " + frameName(frame) + " " + code);
    executedScripts_.push_back({ frame, code, scriptURL, startLine });
}

void HeadlessMainEngine::shutdown()
{
    assertMainThread();
    if (shutDown_)
        return;
    const std::shared_ptr<bool> alive = alive_;
    for (size_t index = 0; index < liveBrowsers_.size(); ++index) {
        if (liveBrowsers_[index]->open)
            closeNow(liveBrowsers_[index]->browser);
        if (!*alive)
            return;
    }
    events_.push_back("shutdown");
    shutDown_ = true;
    hooks_ = nullptr;
}

// Helpers.

void HeadlessMainEngine::assertMainThread() const
{
    LORVANE_ASSERT(runtime_.isMainThread());
}

HeadlessMainEngine::Browser* HeadlessMainEngine::findBrowser(uint64_t identifier)
{
    for (const auto& browser : liveBrowsers_) {
        if (browser->browser.identifier == identifier)
            return browser.get();
    }
    return nullptr;
}

const HeadlessMainEngine::Browser* HeadlessMainEngine::findBrowser(uint64_t identifier) const
{
    return const_cast<HeadlessMainEngine*>(this)->findBrowser(identifier);
}

std::string HeadlessMainEngine::frameName(EngineFrame frame) const
{
    return "browser" + std::to_string(frame.browser.identifier) + "/"
        + (frame.isMain ? std::string("main") : "frame" + std::to_string(frame.identifier));
}

void HeadlessMainEngine::post(std::function<void()> step)
{
    runtime_.mainQueue().async([this, alive = alive_, step = std::move(step)] {
        if (*alive && !shutDown_)
            step();
    });
}

void HeadlessMainEngine::startScriptEngine(EngineAppHooks& hooks)
{
    Registrar registrar(*this);
    events_.push_back("onWebKitInitialized");
    hooks.onWebKitInitialized(registrar);
    renderProcessStarted_ = true;
}

EngineBrowser HeadlessMainEngine::addBrowser(WindowHandle host, Rect bounds, EngineClient& client,
    const std::string& url, const EngineBrowserSettings& settings, bool isPopup)
{
    auto browser = std::make_unique<Browser>();
    browser->browser = { ++lastIdentifier_ };
    browser->host = host;
    browser->client = &client;
    browser->record = browsers_.size();
    const EngineFrame main { browser->browser, ++lastIdentifier_, true };
    browser->frames.push_back({ main, 0, {} });
    const EngineBrowser handle = browser->browser;
    browsers_.push_back({ handle, host, bounds, url, settings, isPopup, false });
    liveBrowsers_.push_back(std::move(browser));
    post([this, handle, main, url] {
        Browser* created = findBrowser(handle.identifier);
        if (!created->open)
            return;
        events_.push_back("onAfterCreated browser" + std::to_string(handle.identifier));
        const std::shared_ptr<bool> alive = alive_;
        created->client->onAfterCreated(handle);
        if (!*alive || !created->open)
            return;
        if (!renderProcessStarted_) {
            EngineCommandLine commandLine(kProgram);
            commandLine.appendSwitchWithValue("type", "renderer");
            events_.push_back("onBeforeCommandLineProcessing renderer");
            hooks_->onBeforeCommandLineProcessing("renderer", commandLine);
            processes_.push_back({ "renderer", commandLine });
            startScriptEngine(*hooks_);
        }
        post([this, main, url] { beginNavigation(main, url, false, 0); });
    });
    return handle;
}

void HeadlessMainEngine::beginNavigation(EngineFrame frame, const std::string& url, bool isRedirect, int redirects)
{
    Browser* browser = findBrowser(frame.browser.identifier);
    if (!browser || !browser->open || !browser->find(frame.identifier))
        return;
    events_.push_back("onBeforeBrowse " + frameName(frame) + " " + url + (isRedirect ? " (redirect)" : ""));
    const std::shared_ptr<bool> alive = alive_;
    const bool cancelled = browser->client->onBeforeBrowse(frame.browser, frame, url, isRedirect);
    if (!*alive || !browser->open)
        return;
    if (cancelled) {
        events_.push_back("navigation cancelled " + frameName(frame) + " " + url);
        return;
    }
    checkCertificate(frame, url, [this, frame, url, redirects] {
        const HeadlessResource* resource = web_.find(url);
        if (resource && !resource->failure && resource->redirectTo) {
            if (redirects >= kMaximumRedirects) {
                events_.push_back("load failed " + frameName(frame) + " " + url);
                return;
            }
            beginNavigation(frame, *resource->redirectTo, true, redirects + 1);
            return;
        }
        logIn(frame, url, 0, [this, frame, url] { navigate(frame, url); });
    });
}

void HeadlessMainEngine::logIn(EngineFrame frame, const std::string& url, int failures, std::function<void()> proceed)
{
    const HeadlessResource* resource = web_.find(url);
    const std::optional<URL> parsed = URL::parse(url);
    if (!resource || resource->failure || !resource->login || !parsed) {
        proceed();
        return;
    }
    const HeadlessLogin login = *resource->login;
    const bool secure = parsed->scheme() == "https";
    const ProtectionSpace space { parsed->scheme(), parsed->host().value_or(std::string()),
        static_cast<int>(parsed->port().value_or(secure ? 443 : 80)), login.realm, login.method };
    const std::string key = space.protocol + "://" + space.host + ":" + std::to_string(space.port) + "/" + space.realm;
    if (auto kept = credentials_.find(key);
        kept != credentials_.end() && kept->second == std::make_pair(login.user, login.password)) {
        proceed();
        return;
    }
    Browser* browser = findBrowser(frame.browser.identifier);
    const AuthenticationChallenge challenge { ++lastIdentifier_, space, failures, url };
    const size_t index = logIns_.size();
    logIns_.push_back({ frame, challenge, std::nullopt, {}, {} });
    events_.push_back("onAuthenticationChallenge " + frameName(frame) + " " + url + " " + std::to_string(failures));
    OnceReply<AuthenticationAnswer> reply(
        [this, alive = alive_, index, frame, url, failures, login, key, proceed = std::move(proceed)](
            AuthenticationAnswer answer) {
            if (!*alive)
                return;
            HeadlessLogInChallenge& record = logIns_[index];
            record.disposition = answer.disposition;
            if (answer.disposition == AuthenticationAnswer::Disposition::UseCredential) {
                record.user = answer.user;
                record.password = std::string(answer.password.view());
            }
            post([this, frame, url, failures, login, key, proceed, answer = std::move(answer)] {
                Browser* current = findBrowser(frame.browser.identifier);
                if (!current || !current->open || !current->find(frame.identifier))
                    return;
                if (answer.disposition != AuthenticationAnswer::Disposition::UseCredential) {
                    events_.push_back("log-in refused " + frameName(frame) + " " + url);
                    return;
                }
                if (answer.user == login.user && answer.password.view() == login.password) {
                    credentials_[key] = { login.user, login.password };
                    proceed();
                    return;
                }
                logIn(frame, url, failures + 1, proceed);
            });
        },
        AuthenticationAnswer::cancel());
    browser->client->onAuthenticationChallenge(frame.browser, challenge, std::move(reply));
}

void HeadlessMainEngine::checkCertificate(EngineFrame frame, const std::string& url, std::function<void()> proceed)
{
    const std::optional<URL> parsed = URL::parse(url);
    if (!parsed || parsed->scheme() != "https") {
        proceed();
        return;
    }
    const std::string host = parsed->host().value_or(std::string());
    const HeadlessCertificate certificate = web_.certificate(host);
    if (certificate.trustedBySystem) {
        proceed();
        return;
    }
    Browser* browser = findBrowser(frame.browser.identifier);
    const ServerTrustChallenge challenge { host, static_cast<int>(parsed->port().value_or(443)), certificate.chain,
        false };
    const size_t index = certificateErrors_.size();
    certificateErrors_.push_back({ frame, url, challenge, std::nullopt });
    events_.push_back("onCertificateError " + frameName(frame) + " " + url);
    OnceReply<ServerTrustDecision> reply(
        [this, alive = alive_, index, frame, url, proceed = std::move(proceed)](ServerTrustDecision decision) {
            if (!*alive)
                return;
            certificateErrors_[index].decision = decision;
            post([this, frame, url, decision, proceed] {
                if (decision == ServerTrustDecision::Trust) {
                    proceed();
                    return;
                }
                Browser* current = findBrowser(frame.browser.identifier);
                if (current && current->open && current->find(frame.identifier))
                    events_.push_back("load failed " + frameName(frame) + " " + url);
            });
        },
        ServerTrustDecision::Refuse);
    browser->client->onCertificateError(frame.browser, frame, url, challenge, std::move(reply));
}

void HeadlessMainEngine::navigate(EngineFrame frame, const std::string& url)
{
    Browser* browser = findBrowser(frame.browser.identifier);
    if (!browser || !browser->open)
        return;
    Browser::Frame* entry = browser->find(frame.identifier);
    if (!entry)
        return;
    // A new document replaces the frame's sub-frames.
    std::vector<uint64_t> doomed { frame.identifier };
    for (size_t index = 0; index < doomed.size(); ++index) {
        for (const Browser::Frame& other : browser->frames) {
            if (other.parent == doomed[index])
                doomed.push_back(other.frame.identifier);
        }
    }
    std::erase_if(browser->frames, [&](const Browser::Frame& other) {
        return other.frame.identifier != frame.identifier
            && std::find(doomed.begin(), doomed.end(), other.frame.identifier) != doomed.end();
    });
    entry = browser->find(frame.identifier);
    entry->url = url;
    events_.push_back("load " + frameName(frame) + " " + url);
    const HeadlessResource* resource = web_.find(url);
    if (!resource || resource->failure) {
        events_.push_back("load failed " + frameName(frame) + " " + url);
        return;
    }
    const std::vector<std::string> subFrames = resource->frames;
    const std::vector<std::string> resources = resource->resources;
    const std::vector<std::string> workers = resource->workers;
    const std::shared_ptr<bool> alive = alive_;
    if (capabilities_.perContextGlobals || frame.isMain)
        makeContext(frame, url, nullptr);
    else
        makeContext(frame, url, &browser->documentGlobals);
    if (!*alive || !browser->open)
        return;
    for (const std::string& resourceURL : resources)
        post([this, frame, resourceURL] { loadResource(frame, resourceURL, 0); });
    for (const std::string& workerURL : workers)
        post([this, frame, workerURL] { startWorker(frame, workerURL); });
    for (const std::string& subFrameURL : subFrames) {
        const EngineFrame child { frame.browser, ++lastIdentifier_, false };
        browser->frames.push_back({ child, frame.identifier, {} });
        post([this, child, subFrameURL] { beginNavigation(child, subFrameURL, false, 0); });
    }
}

void HeadlessMainEngine::loadResource(EngineFrame frame, const std::string& url, int redirects)
{
    Browser* browser = findBrowser(frame.browser.identifier);
    if (!browser || !browser->open || !browser->find(frame.identifier))
        return;
    const std::shared_ptr<bool> alive = alive_;
    const bool cancelled = browser->client->onBeforeResourceLoad(frame.browser, frame, url);
    if (!*alive)
        return;
    events_.push_back(std::string(cancelled ? "resource cancelled " : "resource ") + frameName(frame) + " " + url);
    resourceLoads_.push_back({ frame, url, cancelled });
    const HeadlessResource* resource = web_.find(url);
    if (!cancelled && resource && !resource->failure && resource->redirectTo && redirects < kMaximumRedirects)
        loadResource(frame, *resource->redirectTo, redirects + 1);
}

void HeadlessMainEngine::startWorker(EngineFrame frame, const std::string& url)
{
    Browser* browser = findBrowser(frame.browser.identifier);
    if (!browser || !browser->open || !browser->find(frame.identifier))
        return;
    const std::shared_ptr<bool> alive = alive_;
    bool cancelled = browser->client->onBeforeResourceLoad(frame.browser, frame, url);
    if (!*alive)
        return;
    if (!cancelled && browser->open) {
        cancelled = browser->client->onBeforeWorkerStart(frame.browser, frame, url);
        if (!*alive)
            return;
    }
    events_.push_back(std::string(cancelled ? "worker refused " : "worker ") + frameName(frame) + " " + url);
    resourceLoads_.push_back({ frame, url, cancelled });
}

void HeadlessMainEngine::askToClose(EngineBrowser browser)
{
    Browser* found = findBrowser(browser.identifier);
    if (!found || !found->open)
        return;
    events_.push_back("doClose browser" + std::to_string(browser.identifier));
    const std::shared_ptr<bool> alive = alive_;
    const bool keptOpen = found->client->doClose(browser);
    if (*alive && !keptOpen && found->open)
        closeNow(browser);
}

void HeadlessMainEngine::makeContext(EngineFrame frame, const std::string& url, const ScriptGlobals* sharedGlobals)
{
    HeadlessScriptContext record { frame, url, {} };
    ScriptGlobals globals;
    if (sharedGlobals) {
        globals = *sharedGlobals;
    } else {
        events_.push_back("onContextCreated " + frameName(frame) + " " + url);
        const std::shared_ptr<bool> alive = alive_;
        hooks_->onContextCreated(frame.browser, frame, globals);
        if (!*alive)
            return;
        if (frame.isMain) {
            if (Browser* browser = findBrowser(frame.browser.identifier))
                browser->documentGlobals = globals;
        }
    }
    // Random texts are drawn in each context, shared globals or not.
    record.globals = globals.values;
    for (const auto& [name, text] : globals.randomTexts)
        record.globals[name] = Value(randomText(text.shape, text.alphabet));
    contexts_.push_back(std::move(record));
}

void HeadlessMainEngine::closeNow(EngineBrowser browser)
{
    Browser* found = findBrowser(browser.identifier);
    found->open = false;
    browsers_[found->record].closed = true;
    events_.push_back("onBeforeClose browser" + std::to_string(browser.identifier));
    found->client->onBeforeClose(browser);
}

}
