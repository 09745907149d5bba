#include "platform/headless/HeadlessPage.h"

#include "platform/core/Assert.h"
#include "platform/core/URL.h"
#include "platform/headless/HeadlessPageEngine.h"
#include "platform/headless/HeadlessWeb.h"
#include "platform/runtime/Runtime.h"
#include "platform/headless/HeadlessPasteboard.h"
#include "platform/web/ServerTrustHandler.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace lorvane {

namespace {

// More redirects than this in one load fail it, as the engines do.
constexpr int kMaxRedirects = 20;

bool isShowableType(std::string_view mimeType, bool pdfViewerEnabled)
{
    if (mimeType.starts_with("text/") || mimeType.starts_with("image/"))
        return true;
    if (mimeType == "application/pdf")
        return pdfViewerEnabled;
    return mimeType == "application/xhtml+xml" || mimeType == "application/xml" || mimeType == "application/json"
        || mimeType == "application/javascript";
}

struct AskState {
    bool hookReturned = false;
    bool answered = false;
};

}

struct HeadlessPage::Frame {
    WebFrame frame;
    uint64_t parent = 0;
    std::optional<WebRequest> committed;
    std::optional<WebRequest> provisional;
    std::string title;
    // The newest navigation decision asked for the frame.
    uint64_t decisionSerial = 0;
    // The frame's current load; a load whose serial differs was replaced or stopped.
    uint64_t loadSerial = 0;
    // The committed document still loads its resources and sub-frames.
    bool loading = false;
    int pendingSubFrames = 0;
    // A sub-frame whose first load has not yet ended for its parent.
    bool reportsToParent = false;
};

struct HeadlessPage::Load {
    uint64_t frame = 0;
    uint64_t decision = 0;
    uint64_t serial = 0;
    WebRequest request;
    NavigationType type = NavigationType::Other;
    std::optional<std::string> downloadAttribute;
    std::optional<int> historyTarget;
    // A download link on an engine that does not navigate for it: no
    // provisional load, only the request and the response decision.
    bool downloadLink = false;
    std::optional<HeadlessResource> resource;
    int redirects = 0;
    int loginFailures = 0;
};

HeadlessPage::HeadlessPage(HeadlessPageEngine& engine, PageDelegate& delegate, WindowHandle host)
    : engine_(engine)
    , delegate_(delegate)
    , host_(host)
    , alive_(std::make_shared<bool>(true))
    , mainFrameIdentifier_(engine.nextIdentifier())
{
    auto main = std::make_unique<Frame>();
    main->frame = { mainFrameIdentifier_, true };
    frames_.push_back(std::move(main));
    engine_.pageCreated(*this);
}

HeadlessPage::~HeadlessPage()
{
    *alive_ = false;
    engine_.pageDestroyed(*this);
}

// The page's user and scripts.

void HeadlessPage::navigate(const Navigation& navigation)
{
    engine_.assertMainThread();
    if (closed_)
        return;
    const WebFrame frame = navigation.frame.value_or(mainFrame());
    WebRequest request { navigation.url, navigation.method, {}, {} };
    if (!navigation.targetFrameName) {
        startNavigation(
            frame.identifier, std::move(request), navigation.type, navigation.downloadAttribute, std::nullopt);
        return;
    }
    request.mainDocumentURL = mainFrameURL();
    const NavigationAction action { request, frame, navigation.type, navigation.downloadAttribute };
    const std::string frameName = *navigation.targetFrameName;
    post([this, action, frameName] { openNewWindow(action, frameName); });
}

void HeadlessPage::scriptOpensWindow(const std::string& url, UserGesture gesture)
{
    engine_.assertMainThread();
    if (closed_)
        return;
    if (gesture == UserGesture::No && !preferences_.javaScriptCanOpenWindowsAutomatically) {
        record("pop-up blocked " + url);
        return;
    }
    const WebRequest request { url, "GET", {}, mainFrameURL() };
    post([this, request] { openScriptWindow(request); });
}

void HeadlessPage::scriptAlert(const std::string& message, std::optional<WebFrame> frame)
{
    engine_.assertMainThread();
    const WebFrame target = frame.value_or(mainFrame());
    post([this, message, target] {
        const size_t index = dialogs_.size();
        dialogs_.push_back({ HeadlessDialog::Kind::Alert, target, message });
        record("runScriptAlert " + frameName(target) + " " + message);
        delegate_.runScriptAlert(*this, target, message, OnceReply<void>([this, alive = alive_, index] {
            if (*alive)
                dialogs_[index].answered = true;
        }));
    });
}

void HeadlessPage::scriptConfirm(const std::string& message, std::optional<WebFrame> frame)
{
    engine_.assertMainThread();
    const WebFrame target = frame.value_or(mainFrame());
    post([this, message, target] {
        const size_t index = dialogs_.size();
        dialogs_.push_back({ HeadlessDialog::Kind::Confirm, target, message });
        record("runScriptConfirm " + frameName(target) + " " + message);
        OnceReply<bool> reply(
            [this, alive = alive_, index](bool confirmed) {
                if (!*alive)
                    return;
                dialogs_[index].answered = true;
                dialogs_[index].confirmed = confirmed;
            },
            false);
        delegate_.runScriptConfirm(*this, target, message, std::move(reply));
    });
}

void HeadlessPage::scriptPrompt(const std::string& message, const std::string& defaultText)
{
    engine_.assertMainThread();
    post([this, message, defaultText] {
        const size_t index = dialogs_.size();
        HeadlessDialog dialog { HeadlessDialog::Kind::Prompt, mainFrame(), message };
        dialog.defaultText = defaultText;
        dialogs_.push_back(std::move(dialog));
        record("runScriptPrompt main " + message);
        OnceReply<std::optional<std::string>> reply(
            [this, alive = alive_, index](std::optional<std::string> answer) {
                if (!*alive)
                    return;
                dialogs_[index].answered = true;
                dialogs_[index].promptAnswer = std::move(answer);
            },
            std::nullopt);
        delegate_.runScriptPrompt(*this, mainFrame(), message, defaultText, std::move(reply));
    });
}

void HeadlessPage::clickFileControl(FileSelection selection)
{
    engine_.assertMainThread();
    post([this, selection] {
        const size_t index = dialogs_.size();
        HeadlessDialog dialog { HeadlessDialog::Kind::OpenPanel, mainFrame() };
        dialog.selection = selection;
        dialogs_.push_back(std::move(dialog));
        record(std::string("runOpenPanel ") + (selection == FileSelection::Multiple ? "multiple" : "single"));
        OnceReply<std::vector<std::string>> reply(
            [this, alive = alive_, index](std::vector<std::string> files) {
                if (!*alive)
                    return;
                dialogs_[index].answered = true;
                dialogs_[index].chosenFiles = std::move(files);
            },
            std::vector<std::string>());
        delegate_.runOpenPanel(*this, selection, std::move(reply));
    });
}

void HeadlessPage::scriptExceedsDatabaseQuota(const std::string& databaseName, bool originCanSetQuota)
{
    engine_.assertMainThread();
    post([this, databaseName, originCanSetQuota] {
        std::string origin;
        if (const std::optional<URL> url = URL::parse(mainFrameURL())) {
            origin = url->scheme() + "://" + url->host().value_or("");
            if (url->port())
                origin += ":" + std::to_string(*url->port());
        }
        record("exceededDatabaseQuota " + databaseName);
        std::function<void(uint64_t)> setQuota;
        if (originCanSetQuota) {
            setQuota = [this, alive = alive_](uint64_t bytes) {
                if (*alive)
                    databaseQuota_ = bytes;
            };
        }
        delegate_.exceededDatabaseQuota(*this, mainFrame(), origin, databaseName, std::move(setQuota));
    });
}

std::vector<ContextMenuItem> HeadlessPage::openContextMenu(std::vector<ContextMenuItem> defaultItems)
{
    engine_.assertMainThread();
    if (closed_)
        return {};
    record("contextMenuItems");
    std::vector<ContextMenuItem> items;
    std::shared_ptr<bool> alive = alive_;
    engine_.callSynchronousHook(
        "contextMenuItems", [&] { items = delegate_.contextMenuItems(*this, std::move(defaultItems)); });
    if (*alive)
        contextMenus_.push_back(items);
    return items;
}

void HeadlessPage::pressKey(const KeyEquivalent& key)
{
    engine_.assertMainThread();
    if (closed_)
        return;
    record("performKeyEquivalent " + key.characters);
    bool handled = false;
    std::shared_ptr<bool> alive = alive_;
    engine_.callSynchronousHook("performKeyEquivalent", [&] { handled = delegate_.performKeyEquivalent(*this, key); });
    if (!*alive || handled || !key.modifiers.command())
        return;
    if (key.characters == "c")
        performEditingCommand(EditingCommand::Copy);
    else if (key.characters == "x")
        performEditingCommand(EditingCommand::Cut);
    else if (key.characters == "v")
        performEditingCommand(EditingCommand::Paste);
}

bool HeadlessPage::pressMouse(const MouseDown& press)
{
    engine_.assertMainThread();
    if (closed_)
        return false;
    record("acceptsMouseDown");
    bool accepted = false;
    engine_.callSynchronousHook("acceptsMouseDown", [&] { accepted = delegate_.acceptsMouseDown(*this, press); });
    return accepted;
}

void HeadlessPage::setScriptResult(const std::string& script, std::optional<std::string> result)
{
    scriptResults_[script] = std::move(result);
}

// Observations.

std::string HeadlessPage::userAgent() const
{
    return engine_.userAgentFor(customUserAgent_);
}

std::optional<WebFrame> HeadlessPage::frameForURL(const std::string& url) const
{
    for (const auto& frame : frames_) {
        if ((frame->committed && frame->committed->url == url)
            || (frame->provisional && frame->provisional->url == url))
            return frame->frame;
    }
    return std::nullopt;
}

// Page.

void HeadlessPage::load(const WebRequest& request)
{
    engine_.assertMainThread();
    if (!closed_)
        startNavigation(mainFrameIdentifier_, request, NavigationType::Other, std::nullopt, std::nullopt);
}

void HeadlessPage::reload()
{
    engine_.assertMainThread();
    const Frame* main = findFrame(mainFrameIdentifier_);
    if (!closed_ && main->committed)
        startNavigation(mainFrameIdentifier_, *main->committed, NavigationType::Reload, std::nullopt, std::nullopt);
}

void HeadlessPage::stopLoading()
{
    engine_.assertMainThread();
    if (closed_)
        return;
    std::vector<std::function<void()>> notices;
    if (pendingChallenge_) {
        const uint64_t challenge = *std::exchange(pendingChallenge_, std::nullopt);
        if (engine_.capabilities().reportsCancelledAuthentication) {
            notices.push_back([this, challenge] {
                record("didCancelAuthenticationChallenge " + std::to_string(challenge));
                delegate_.didCancelAuthenticationChallenge(*this, challenge);
            });
        }
    }
    for (const auto& frame : frames_) {
        ++frame->decisionSerial;
        std::optional<WebRequest> failed;
        LoadPhase phase = LoadPhase::Provisional;
        if (frame->provisional) {
            failed = std::exchange(frame->provisional, std::nullopt);
        } else if (frame->loading) {
            failed = frame->committed;
            phase = LoadPhase::Committed;
        } else {
            continue;
        }
        ++frame->loadSerial;
        frame->loading = false;
        const WebFrame webFrame = frame->frame;
        notices.push_back([this, webFrame, phase, request = *failed] {
            const LoadError error = LoadError::make(LoadErrorKind::Cancelled, request.url);
            record("didFailLoad " + frameName(webFrame)
                + (phase == LoadPhase::Provisional ? " provisional " : " committed ") + std::to_string(error.code));
            delegate_.didFailLoad(*this, webFrame, phase, error, request);
        });
    }
    if (notices.empty())
        return;
    post([alive = alive_, notices = std::move(notices)] {
        for (const auto& notice : notices) {
            if (!*alive)
                return;
            notice();
        }
    });
}

bool HeadlessPage::canGoBack() const
{
    return historyEnabled_ && historyIndex_ > 0;
}

bool HeadlessPage::canGoForward() const
{
    return historyEnabled_ && historyIndex_ >= 0 && historyIndex_ + 1 < static_cast<int>(history_.size());
}

void HeadlessPage::goBack()
{
    engine_.assertMainThread();
    if (!closed_ && canGoBack()) {
        startNavigation(mainFrameIdentifier_, { history_[historyIndex_ - 1] }, NavigationType::BackForward,
            std::nullopt, historyIndex_ - 1);
    }
}

void HeadlessPage::goForward()
{
    engine_.assertMainThread();
    if (!closed_ && canGoForward()) {
        startNavigation(mainFrameIdentifier_, { history_[historyIndex_ + 1] }, NavigationType::BackForward,
            std::nullopt, historyIndex_ + 1);
    }
}

void HeadlessPage::setHistoryEnabled(bool enabled)
{
    engine_.assertMainThread();
    historyEnabled_ = enabled;
    if (!enabled) {
        history_.clear();
        historyIndex_ = -1;
    }
}

void HeadlessPage::setCustomUserAgent(const std::string& userAgent)
{
    engine_.assertMainThread();
    customUserAgent_ = userAgent;
    if (!engine_.capabilities().userAgentPerPage)
        engine_.setSharedUserAgent(userAgent);
}

void HeadlessPage::evaluateScript(const std::string& script, ScriptCompletion completion)
{
    engine_.assertMainThread();
    evaluatedScripts_.push_back(script);
    const auto found = scriptResults_.find(script);
    std::optional<std::string> result = found == scriptResults_.end() ? std::nullopt : found->second;
    // Answered also when the page closed meanwhile (with nothing), so that no
    // caller waits for ever.
    engine_.runtime().mainQueue().async(
        [alive = alive_, completion = std::move(completion), result = std::move(result)] {
            completion(*alive ? result : std::nullopt);
        });
}

void HeadlessPage::performEditingCommand(EditingCommand command)
{
    engine_.assertMainThread();
    if (closed_)
        return;
    editingCommands_.push_back(command);
    HeadlessPasteboard& pasteboard = engine_.pasteboard();
    switch (command) {
    case EditingCommand::Copy:
    case EditingCommand::Cut:
        if (selectedText_.empty())
            return;
        pasteboard.pageCopies(selectedText_);
        if (command == EditingCommand::Cut)
            selectedText_.clear();
        return;
    case EditingCommand::Paste:
        if (const std::optional<std::string> text = pasteboard.pagePastes())
            pastedTexts_.push_back(*text);
        return;
    }
}

std::string HeadlessPage::selectedText() const
{
    engine_.assertMainThread();
    return closed_ ? std::string() : selectedText_;
}

void HeadlessPage::insertText(const std::string& text)
{
    engine_.assertMainThread();
    if (closed_)
        return;
    selectedText_.clear();
    if (!text.empty())
        pastedTexts_.push_back(text);
}

std::string HeadlessPage::mainFrameURL() const
{
    const Frame* main = findFrame(mainFrameIdentifier_);
    return main->committed ? main->committed->url : std::string();
}

std::string HeadlessPage::title() const
{
    return findFrame(mainFrameIdentifier_)->title;
}

bool HeadlessPage::hasDocument() const
{
    const Frame* main = findFrame(mainFrameIdentifier_);
    return main->committed || main->provisional;
}

void HeadlessPage::close()
{
    engine_.assertMainThread();
    closed_ = true;
    *alive_ = false;
    pendingChallenge_.reset();
}

// Helpers.

HeadlessPage::Frame* HeadlessPage::findFrame(uint64_t identifier)
{
    for (const auto& frame : frames_) {
        if (frame->frame.identifier == identifier)
            return frame.get();
    }
    return nullptr;
}

const HeadlessPage::Frame* HeadlessPage::findFrame(uint64_t identifier) const
{
    return const_cast<HeadlessPage*>(this)->findFrame(identifier);
}

std::string HeadlessPage::frameName(const WebFrame& frame) const
{
    return frame.isMain ? "main" : "frame" + std::to_string(frame.identifier);
}

void HeadlessPage::post(std::function<void()> step)
{
    engine_.runtime().mainQueue().async([alive = alive_, step = std::move(step)] {
        if (*alive)
            step();
    });
}

bool HeadlessPage::isCurrent(const Load& load) const
{
    const Frame* frame = findFrame(load.frame);
    if (!frame)
        return false;
    if (load.downloadLink)
        return frame->decisionSerial == load.decision;
    return frame->loadSerial == load.serial;
}

bool HeadlessPage::canShow(const std::string& mimeType) const
{
    return isShowableType(mimeType, preferences_.pdfViewerEnabled);
}

template <class T>
void HeadlessPage::ask(const std::string& name, T whenDropped, ReplyTiming timing,
    const std::function<void(OnceReply<T>)>& hook, std::function<void(T)> then)
{
    auto state = std::make_shared<AskState>();
    auto continuation = std::make_shared<std::function<void(T)>>(std::move(then));
    const bool answerMustBeAtOnce
        = timing == ReplyTiming::Policy && !engine_.capabilities().asynchronousPolicyDecisions;
    std::shared_ptr<bool> alive = alive_;
    OnceReply<T> reply(
        [this, alive, state, continuation, answerMustBeAtOnce, name](T answer) {
            if (!*alive)
                return;
            if (answerMustBeAtOnce && state->hookReturned) {
                record(name + " answered too late");
                return;
            }
            state->answered = true;
            post([continuation, answer = std::move(answer)] { (*continuation)(answer); });
        },
        whenDropped);
    hook(std::move(reply));
    if (!*alive)
        return;
    state->hookReturned = true;
    if (answerMustBeAtOnce && !state->answered) {
        state->answered = true;
        record(name + " not answered in time");
        post([continuation, whenDropped] { (*continuation)(whenDropped); });
    }
}

// Navigation.

void HeadlessPage::startNavigation(uint64_t frameIdentifier, WebRequest request, NavigationType type,
    std::optional<std::string> downloadAttribute, std::optional<int> historyTarget)
{
    Frame* frame = findFrame(frameIdentifier);
    if (!frame)
        return;
    request.mainDocumentURL = frame->frame.isMain ? request.url : mainFrameURL();
    auto load = std::make_shared<Load>();
    load->frame = frameIdentifier;
    load->decision = ++frame->decisionSerial;
    load->request = request;
    load->type = type;
    load->downloadAttribute = downloadAttribute;
    load->historyTarget = historyTarget;
    if (downloadAttribute && !engine_.capabilities().navigationDownloadAttribute) {
        load->downloadLink = true;
        post([this, load] { sendMainRequest(load); });
        return;
    }
    const NavigationAction action { std::move(request), frame->frame, type, std::move(downloadAttribute) };
    post([this, load, action] { decideNavigation(load, action); });
}

void HeadlessPage::decideNavigation(std::shared_ptr<Load> load, const NavigationAction& action)
{
    const Frame* frame = findFrame(load->frame);
    if (!frame || frame->decisionSerial != load->decision)
        return;
    record("decideNavigation " + frameName(action.frame) + " " + action.request.url);
    ask<NavigationPolicy>(
        "decideNavigation", NavigationPolicy::Ignore, ReplyTiming::Policy,
        [this, &action](
            OnceReply<NavigationPolicy> reply) { delegate_.decideNavigation(*this, action, std::move(reply)); },
        [this, load](NavigationPolicy policy) {
            const Frame* frame = findFrame(load->frame);
            if (!frame || frame->decisionSerial != load->decision)
                return;
            if (policy == NavigationPolicy::Use)
                beginProvisional(load);
            else
                frameLoadEnded(load->frame);
        });
}

void HeadlessPage::openNewWindow(const NavigationAction& action, const std::string& frameName)
{
    record("decideNewWindow " + this->frameName(action.frame) + " " + action.request.url + " " + frameName);
    ask<NavigationPolicy>(
        "decideNewWindow", NavigationPolicy::Ignore, ReplyTiming::Policy,
        [this, &action, &frameName](OnceReply<NavigationPolicy> reply) {
            delegate_.decideNewWindow(*this, action, frameName, std::move(reply));
        },
        [this, request = action.request](NavigationPolicy policy) {
            if (policy == NavigationPolicy::Use)
                openScriptWindow(request);
        });
}

void HeadlessPage::openScriptWindow(const WebRequest& request)
{
    record("createPageForScript " + request.url);
    HeadlessPageEngine& engine = engine_;
    Page* created = nullptr;
    engine.callSynchronousHook("createPageForScript", [&] { created = delegate_.createPageForScript(*this, request); });
    if (!created)
        return;
    HeadlessPage* page = engine.headlessPage(created);
    LORVANE_ASSERT(page);
    if (!page->closed_)
        page->startNavigation(page->mainFrameIdentifier_, request, NavigationType::Other, std::nullopt, std::nullopt);
}

void HeadlessPage::beginProvisional(std::shared_ptr<Load> load)
{
    const std::shared_ptr<bool> alive = alive_;
    Frame* frame = findFrame(load->frame);
    if (frame->provisional) {
        const WebRequest replaced = *std::exchange(frame->provisional, std::nullopt);
        ++frame->loadSerial;
        const LoadError error = LoadError::make(LoadErrorKind::Cancelled, replaced.url);
        record("didFailLoad " + frameName(frame->frame) + " provisional " + std::to_string(error.code));
        delegate_.didFailLoad(*this, frame->frame, LoadPhase::Provisional, error, replaced);
        if (!*alive || !(frame = findFrame(load->frame)))
            return;
    }
    frame->provisional = load->request;
    load->serial = ++frame->loadSerial;
    record("didStartProvisionalLoad " + frameName(frame->frame) + " " + load->request.url);
    delegate_.didStartProvisionalLoad(*this, frame->frame, load->request);
    if (*alive)
        post([this, load] { sendMainRequest(load); });
}

bool HeadlessPage::sendRequest(const WebFrame& frame, const WebRequest& request)
{
    WebRequest sent = request;
    (void)sent.headers.set("User-Agent", userAgent());
    HttpHeaders headersToSet;
    RequestVerdict verdict = RequestVerdict::Send;
    record("willSendRequest " + frameName(frame) + " " + request.url);
    std::shared_ptr<bool> alive = alive_;
    engine_.callSynchronousHook(
        "willSendRequest", [&] { verdict = delegate_.willSendRequest(*this, frame, sent, headersToSet); });
    if (!*alive)
        return false;
    for (const HttpHeaders::Field& field : headersToSet.fields())
        (void)sent.headers.set(field.first, field.second);
    sentRequests_.push_back({ frame, std::move(sent), verdict == RequestVerdict::Cancel });
    return verdict == RequestVerdict::Send;
}

void HeadlessPage::sendMainRequest(std::shared_ptr<Load> load)
{
    if (!isCurrent(*load))
        return;
    const std::shared_ptr<bool> alive = alive_;
    if (!sendRequest(findFrame(load->frame)->frame, load->request)) {
        if (*alive)
            failProvisional(load, LoadErrorKind::Cancelled);
        return;
    }
    if (*alive && isCurrent(*load))
        post([this, load] { lookUp(load); });
}

void HeadlessPage::lookUp(std::shared_ptr<Load> load)
{
    if (!isCurrent(*load))
        return;
    const std::optional<URL> url = URL::parse(load->request.url);
    const HeadlessResource* resource = engine_.web().find(load->request.url);
    if (!url || !resource) {
        failProvisional(load, url ? LoadErrorKind::HostNotFound : LoadErrorKind::BadURL);
        return;
    }
    load->resource = *resource;
    if (resource->failure) {
        failProvisional(load, *resource->failure);
        return;
    }
    if (url->scheme() == "https")
        checkServerTrust(load);
    else
        logIn(load);
}

void HeadlessPage::checkServerTrust(std::shared_ptr<Load> load)
{
    const URL url = *URL::parse(load->request.url);
    const std::string host = url.host().value_or(std::string());
    const HeadlessCertificate certificate = engine_.web().certificate(host);
    ServerTrustHandler* handler = engine_.serverTrustHandler();
    if (!handler || (certificate.trustedBySystem && !engine_.capabilities().serverTrustForEveryConnection)) {
        if (certificate.trustedBySystem)
            logIn(load);
        else
            failProvisional(load, LoadErrorKind::ServerCertificateUntrusted);
        return;
    }
    const ServerTrustChallenge challenge { host, static_cast<int>(url.port().value_or(443)), certificate.chain,
        certificate.trustedBySystem };
    record("decideServerTrust " + host);
    ask<ServerTrustDecision>(
        "decideServerTrust", ServerTrustDecision::Refuse, ReplyTiming::Any,
        [handler, &challenge](
            OnceReply<ServerTrustDecision> reply) { handler->decideServerTrust(challenge, std::move(reply)); },
        [this, load](ServerTrustDecision decision) {
            if (!isCurrent(*load))
                return;
            if (decision == ServerTrustDecision::Trust)
                logIn(load);
            else
                failProvisional(load, LoadErrorKind::ServerCertificateUntrusted);
        });
}

void HeadlessPage::logIn(std::shared_ptr<Load> load)
{
    const HeadlessResource& resource = *load->resource;
    if (!resource.login) {
        respond(load, resource.statusCode);
        return;
    }
    const HeadlessLogin login = *resource.login;
    const URL url = *URL::parse(load->request.url);
    const bool secure = url.scheme() == "https";
    const ProtectionSpace space { url.scheme(), url.host().value_or(std::string()),
        static_cast<int>(url.port().value_or(secure ? 443 : 80)), login.realm, login.method };
    const auto* remembered = engine_.rememberedCredential(space);
    if (remembered && remembered->first == login.user && remembered->second == login.password) {
        respond(load, resource.statusCode);
        return;
    }
    const uint64_t challengeIdentifier = engine_.nextIdentifier();
    pendingChallenge_ = challengeIdentifier;
    const AuthenticationChallenge challenge { challengeIdentifier, space, load->loginFailures, load->request.url };
    record("didReceiveAuthenticationChallenge " + space.host + " " + std::to_string(load->loginFailures));
    ask<AuthenticationAnswer>(
        "didReceiveAuthenticationChallenge", AuthenticationAnswer::cancel(), ReplyTiming::Any,
        [this, &challenge](OnceReply<AuthenticationAnswer> reply) {
            delegate_.didReceiveAuthenticationChallenge(*this, challenge, std::move(reply));
        },
        [this, load, space, login, challengeIdentifier](AuthenticationAnswer answer) {
            if (pendingChallenge_ != challengeIdentifier)
                return; // given up when the load stopped
            pendingChallenge_.reset();
            if (!isCurrent(*load))
                return;
            switch (answer.disposition) {
            case AuthenticationAnswer::Disposition::UseCredential:
                if (answer.user == login.user && std::string_view(answer.password) == login.password) {
                    engine_.rememberCredential(space, answer.user, login.password);
                    respond(load, load->resource->statusCode);
                } else {
                    ++load->loginFailures;
                    logIn(load);
                }
                return;
            case AuthenticationAnswer::Disposition::Cancel:
                failProvisional(load, LoadErrorKind::UserCancelledAuthentication);
                return;
            case AuthenticationAnswer::Disposition::DefaultHandling:
                respond(load, 401);
                return;
            }
        });
}

void HeadlessPage::followRedirect(std::shared_ptr<Load> load, const std::string& target)
{
    if (++load->redirects > kMaxRedirects) {
        failProvisional(load, LoadErrorKind::TooManyRedirects);
        return;
    }
    const std::shared_ptr<bool> alive = alive_;
    const WebFrame frame = findFrame(load->frame)->frame;
    const WebRequest next { target, "GET", {}, frame.isMain ? target : mainFrameURL() };
    if (!sendRequest(frame, next)) {
        if (*alive)
            failProvisional(load, LoadErrorKind::Cancelled);
        return;
    }
    if (!*alive || !isCurrent(*load))
        return;
    if (load->downloadLink) {
        load->request = next;
        post([this, load] { lookUp(load); });
        return;
    }
    const NavigationAction action { next, frame, NavigationType::Other, std::nullopt };
    record("decideNavigation " + frameName(frame) + " " + next.url);
    ask<NavigationPolicy>(
        "decideNavigation", NavigationPolicy::Ignore, ReplyTiming::Policy,
        [this, &action](
            OnceReply<NavigationPolicy> reply) { delegate_.decideNavigation(*this, action, std::move(reply)); },
        [this, alive, load, next](NavigationPolicy policy) {
            if (!isCurrent(*load))
                return;
            if (policy == NavigationPolicy::Ignore) {
                failProvisional(load, LoadErrorKind::Cancelled);
                return;
            }
            Frame* frame = findFrame(load->frame);
            frame->provisional = next;
            load->request = next;
            record("didReceiveServerRedirect " + frameName(frame->frame) + " " + next.url);
            delegate_.didReceiveServerRedirect(*this, frame->frame, next);
            if (*alive)
                post([this, load] { lookUp(load); });
        });
}

void HeadlessPage::respond(std::shared_ptr<Load> load, int statusCode)
{
    const HeadlessResource& resource = *load->resource;
    if (statusCode != 401 && resource.redirectTo) {
        followRedirect(load, *resource.redirectTo);
        return;
    }
    WebResponse response { load->request.url, statusCode, resource.mimeType,
        resource.suggestedFilename.empty() ? HeadlessWeb::defaultFilename(load->request.url)
                                           : resource.suggestedFilename,
        resource.headers, canShow(resource.mimeType) };
    if (load->downloadLink) {
        if (!load->downloadAttribute->empty())
            response.suggestedFilename = *load->downloadAttribute;
        response.canShowMIMEType = false;
    }
    const WebFrame frame = findFrame(load->frame)->frame;
    if (response.canShowMIMEType && !engine_.capabilities().decidesEveryResponse) {
        commit(load);
        return;
    }
    record("decideResponse " + frameName(frame) + " " + response.mimeType);
    ask<ResponseDecision>(
        "decideResponse", ResponseDecision::ignore(), ReplyTiming::Policy,
        [this, &frame, &response](
            OnceReply<ResponseDecision> reply) { delegate_.decideResponse(*this, frame, response, std::move(reply)); },
        [this, load, response](ResponseDecision decision) {
            if (!isCurrent(*load))
                return;
            switch (decision.kind()) {
            case ResponseDecision::Kind::Use:
                if (response.canShowMIMEType)
                    commit(load);
                else
                    failProvisional(load, LoadErrorKind::CannotShowMIMEType);
                return;
            case ResponseDecision::Kind::Ignore:
                failProvisional(load, LoadErrorKind::FrameLoadInterrupted);
                return;
            case ResponseDecision::Kind::Download:
                engine_.startDownload(response, *load->resource, decision.downloadCompletion());
                failProvisional(load, LoadErrorKind::FrameLoadInterrupted);
                return;
            }
        });
}

void HeadlessPage::commit(std::shared_ptr<Load> load)
{
    if (load->downloadLink)
        return;
    const std::shared_ptr<bool> alive = alive_;
    Frame* frame = findFrame(load->frame);
    removeSubFrames(frame->frame.identifier);
    frame->committed = load->request;
    frame->provisional.reset();
    frame->title = load->resource->title;
    frame->loading = true;
    frame->pendingSubFrames = 0;
    if (frame->frame.isMain)
        updateHistory(*load);
    record("didCommitLoad " + frameName(frame->frame) + " " + load->request.url);
    delegate_.didCommitLoad(*this, frame->frame);
    if (*alive)
        post([this, load] { loadCommittedDocument(load); });
}

void HeadlessPage::loadCommittedDocument(std::shared_ptr<Load> load)
{
    if (!isCurrent(*load))
        return;
    const std::shared_ptr<bool> alive = alive_;
    const HeadlessResource resource = *load->resource;
    const WebFrame frame = findFrame(load->frame)->frame;
    if (!resource.title.empty()) {
        record("didReceiveTitle " + frameName(frame) + " " + resource.title);
        delegate_.didReceiveTitle(*this, frame, resource.title);
        if (!*alive || !isCurrent(*load))
            return;
    }
    for (const std::string& url : resource.resources) {
        (void)sendRequest(frame, { url, "GET", {}, mainFrameURL() });
        if (!*alive || !isCurrent(*load))
            return;
    }
    if (resource.failureAfterCommit) {
        findFrame(load->frame)->loading = false;
        const WebRequest committed = load->request;
        const LoadError error = LoadError::make(*resource.failureAfterCommit, committed.url);
        record("didFailLoad " + frameName(frame) + " committed " + std::to_string(error.code));
        delegate_.didFailLoad(*this, frame, LoadPhase::Committed, error, committed);
        if (*alive)
            frameLoadEnded(frame.identifier);
        return;
    }
    for (const std::string& url : resource.frames) {
        auto child = std::make_unique<Frame>();
        child->frame = { engine_.nextIdentifier(), false };
        child->parent = frame.identifier;
        child->reportsToParent = true;
        const uint64_t childIdentifier = child->frame.identifier;
        frames_.push_back(std::move(child));
        ++findFrame(frame.identifier)->pendingSubFrames;
        startNavigation(childIdentifier, { url }, NavigationType::Other, std::nullopt, std::nullopt);
    }
    finishIfDone(frame.identifier);
}

void HeadlessPage::updateHistory(const Load& load)
{
    if (!historyEnabled_)
        return;
    if (load.historyTarget && *load.historyTarget < static_cast<int>(history_.size())) {
        historyIndex_ = *load.historyTarget;
        return;
    }
    if (load.type == NavigationType::Reload && historyIndex_ >= 0)
        return;
    history_.resize(static_cast<size_t>(historyIndex_ + 1));
    history_.push_back(load.request.url);
    historyIndex_ = static_cast<int>(history_.size()) - 1;
}

void HeadlessPage::failProvisional(const std::shared_ptr<Load>& load, LoadErrorKind kind)
{
    if (load->downloadLink)
        return;
    Frame* frame = findFrame(load->frame);
    if (!frame || frame->loadSerial != load->serial || !frame->provisional)
        return;
    const std::shared_ptr<bool> alive = alive_;
    const WebRequest failed = *std::exchange(frame->provisional, std::nullopt);
    ++frame->loadSerial;
    const LoadError error = LoadError::make(kind, failed.url);
    record("didFailLoad " + frameName(frame->frame) + " provisional " + std::to_string(error.code));
    delegate_.didFailLoad(*this, frame->frame, LoadPhase::Provisional, error, failed);
    if (*alive)
        frameLoadEnded(load->frame);
}

void HeadlessPage::frameLoadEnded(uint64_t frameIdentifier)
{
    Frame* frame = findFrame(frameIdentifier);
    if (!frame || !frame->reportsToParent)
        return;
    frame->reportsToParent = false;
    Frame* parent = findFrame(frame->parent);
    if (!parent || parent->pendingSubFrames == 0)
        return;
    --parent->pendingSubFrames;
    finishIfDone(parent->frame.identifier);
}

void HeadlessPage::finishIfDone(uint64_t frameIdentifier)
{
    Frame* frame = findFrame(frameIdentifier);
    if (!frame || !frame->loading || frame->pendingSubFrames > 0)
        return;
    frame->loading = false;
    const std::shared_ptr<bool> alive = alive_;
    const WebFrame webFrame = frame->frame;
    record("didFinishLoad " + frameName(webFrame));
    delegate_.didFinishLoad(*this, webFrame);
    if (*alive)
        frameLoadEnded(frameIdentifier);
}

void HeadlessPage::removeSubFrames(uint64_t parentIdentifier)
{
    std::vector<uint64_t> doomed { parentIdentifier };
    for (size_t index = 0; index < doomed.size(); ++index) {
        for (const auto& frame : frames_) {
            if (frame->parent == doomed[index])
                doomed.push_back(frame->frame.identifier);
        }
    }
    std::erase_if(frames_, [&](const std::unique_ptr<Frame>& frame) {
        return frame->frame.identifier != parentIdentifier
            && std::find(doomed.begin(), doomed.end(), frame->frame.identifier) != doomed.end();
    });
}

}
