#include "platform/desktop/DesktopMainEngine.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopWebScripts.h"
#include "platform/desktop/DesktopWebSupport.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/EngineClient.h"
#include "platform/web/ScriptGlobals.h"

#include <QAuthenticator>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <map>
#include <optional>
#include <utility>

namespace lorvane {

namespace {

constexpr const char* kErrorDomain = "lorvane.web";
// The schemes the engine knows itself; a load of any other ends at once
// (the profile hands such URLs to no program of the desktop).
constexpr const char* kEngineSchemes[] = { "http", "https", "ws", "wss", "about", "data", "blob", "file", "filesystem",
    "javascript", "chrome", "chrome-error", "chrome-extension", "devtools", "view-source", "qrc" };

bool engineKnowsScheme(const QString& scheme)
{
    for (const char* known : kEngineSchemes) {
        if (scheme == QLatin1String(known))
            return true;
    }
    for (const char* own : desktop_web::kProgramSchemes) {
        if (scheme == QLatin1String(own))
            return true;
    }
    return false;
}

using desktop_web::toQString;
using desktop_web::urlText;

MediaPermissions permissionsFor(QWebEnginePage::Feature feature)
{
    MediaPermissions permissions;
    switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
        permissions.deviceAudioCapture = true;
        break;
    case QWebEnginePage::MediaVideoCapture:
        permissions.deviceVideoCapture = true;
        break;
    case QWebEnginePage::MediaAudioVideoCapture:
        permissions.deviceAudioCapture = true;
        permissions.deviceVideoCapture = true;
        break;
    case QWebEnginePage::DesktopVideoCapture:
        permissions.desktopVideoCapture = true;
        break;
    case QWebEnginePage::DesktopAudioVideoCapture:
        permissions.desktopAudioCapture = true;
        permissions.desktopVideoCapture = true;
        break;
    default:
        break;
    }
    return permissions;
}

bool covers(const MediaPermissions& granted, const MediaPermissions& requested)
{
    return (!requested.deviceAudioCapture || granted.deviceAudioCapture)
        && (!requested.deviceVideoCapture || granted.deviceVideoCapture)
        && (!requested.desktopAudioCapture || granted.desktopAudioCapture)
        && (!requested.desktopVideoCapture || granted.desktopVideoCapture);
}

RenderProcessEnd::Kind renderProcessEndKind(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return RenderProcessEnd::Kind::Normal;
    case QWebEnginePage::AbnormalTerminationStatus:
        return RenderProcessEnd::Kind::Abnormal;
    case QWebEnginePage::CrashedTerminationStatus:
        return RenderProcessEnd::Kind::Crashed;
    case QWebEnginePage::KilledTerminationStatus:
        return RenderProcessEnd::Kind::Killed;
    }
    return RenderProcessEnd::Kind::Abnormal;
}

void apply(QWebEngineSettings& settings, QWebEngineSettings::WebAttribute attribute, EngineFeatureState state)
{
    if (state != EngineFeatureState::Default)
        settings.setAttribute(attribute, state == EngineFeatureState::Enabled);
}

class Registrar final : public ExtensionRegistrar {
public:
    bool registerExtension(
        const std::string& name, const std::string& source, std::unique_ptr<NativeFunctionHandler> handler) override
    {
        if (!handler || name.empty())
            return false;
        for (const desktop_web::Extension& extension : extensions) {
            if (extension.name == name)
                return false;
        }
        extensions.push_back({ name, source, std::move(handler) });
        return true;
    }

    std::vector<desktop_web::Extension> extensions;
};

// Keeps a browser's view at its distances from the host's edges while the host
// changes size (the window goes full screen, or is made larger or smaller).
class MarginKeeper final : public QObject {
public:
    MarginKeeper(QWidget& host, QWidget& view)
        : QObject(&view)
        , host_(&host)
        , view_(&view)
        , margins_(view.x(), view.y(), host.width() - view.x() - view.width(), host.height() - view.y() - view.height())
    {
        host.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == host_ && event->type() == QEvent::Resize)
            view_->setGeometry(host_->rect().marginsRemoved(margins_));
        return false;
    }

private:
    QPointer<QWidget> host_;
    QWidget* view_;
    QMargins margins_;
};

}

// A script dialog of a page, and its answer: a confirmation's, a prompt's
// text (none: cancelled).
enum class ScriptDialogKind { Alert, Confirm, Prompt };
struct ScriptDialogAnswer {
    bool confirmed = false;
    std::optional<QString> text;
};

// What the engine objects of one browser pass on to the engine's state.
struct MainEngineHooks {
    std::function<bool(const QUrl& url, bool isRedirect, bool isMainFrame)> navigates;
    std::function<QStringList(QWebEnginePage::FileSelectionMode mode)> choosesFiles;
    std::function<std::vector<ContextMenuItem>(std::vector<ContextMenuItem> defaults)> menuItems;
    std::function<void()> inspects;
    std::function<void()> pastes;
    std::function<ScriptDialogAnswer(ScriptDialogKind kind, const QString& message, const QString& defaultText)>
        scriptDialog;
};

// The engine page of one browser: puts each navigation of its frames to the
// engine before anything is sent, and its file controls.
class MainEnginePage final : public QWebEnginePage {
public:
    MainEnginePage(QWebEngineProfile* profile, QObject* parent, const MainEngineHooks& hooks)
        : QWebEnginePage(profile, parent)
        , hooks_(hooks)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        return hooks_.navigates(url, type == NavigationTypeRedirect, isMainFrame);
    }

    QStringList chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&) override
    {
        return hooks_.choosesFiles(mode);
    }

    // The page's script dialogs are the client's, never the engine's own.
    void javaScriptAlert(const QUrl&, const QString& message) override
    {
        (void)hooks_.scriptDialog(ScriptDialogKind::Alert, message, {});
    }
    bool javaScriptConfirm(const QUrl&, const QString& message) override
    {
        return hooks_.scriptDialog(ScriptDialogKind::Confirm, message, {}).confirmed;
    }
    bool javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue, QString* result) override
    {
        ScriptDialogAnswer answer = hooks_.scriptDialog(ScriptDialogKind::Prompt, message, defaultValue);
        if (!answer.text)
            return false;
        *result = *answer.text;
        return true;
    }

private:
    const MainEngineHooks& hooks_;
};

// Puts every request of the profile that is no frame's navigation (those pass
// acceptNavigationRequest) to the engine before it is sent: the pages' own and
// those of the workers they started. A shared or service worker serves no
// page of its own, and a page's request hook never sees what it asks.
class MainEngineInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    MainEngineInterceptor(QObject* parent, std::function<bool(const QUrl& url, bool worker)> loads)
        : QWebEngineUrlRequestInterceptor(parent)
        , loads_(std::move(loads))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // The engine of this platform asks on the main thread.
        LORVANE_ASSERT(desktop_web::isMainThread());
        const auto type = info.resourceType();
        if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame || type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
            return;
        // The inspector's front end and the PDF viewer, documents of the
        // engine's own, load their parts.
        if (desktop_web::isInspectorRequest(info) || desktop_web::isPdfViewerRequest(info))
            return;
        const bool worker = type == QWebEngineUrlRequestInfo::ResourceTypeSharedWorker
            || type == QWebEngineUrlRequestInfo::ResourceTypeServiceWorker;
        if (!loads_(info.requestUrl(), worker))
            info.block(true);
    }

private:
    std::function<bool(const QUrl& url, bool worker)> loads_;
};

// The view of one browser: its context menu shows what the client chose, its
// inspector shows in a panel of its window, and while the pasteboard is
// private no paste from the session reaches the page.
class MainEngineView final : public QWebEngineView {
public:
    MainEngineView(QWidget* parent, const MainEngineHooks& hooks)
        : QWebEngineView(parent)
        , hooks_(hooks)
    {
        installEventFilter(this);
    }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        // This engine always has its inspector, in a panel of the page's window.
        desktop_web::showContextMenu(*this, event->globalPos(), true,
            [this](const std::vector<ContextMenuItem>& defaults) { return hooks_.menuItems(defaults); },
            [this] { hooks_.inspects(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            // The engine's render widget gets the page's keys and mouse.
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                child->installEventFilter(this);
            return false;
        }
        if (!QtPasteboard::pagesPastePrivately())
            return QWebEngineView::eventFilter(watched, event);
        if (desktop_web::isPasteKey(*event)) {
            if (event->type() == QEvent::KeyPress)
                hooks_.pastes();
            return true;
        }
        return desktop_web::pastesFromSession(*event) || QWebEngineView::eventFilter(watched, event);
    }

private:
    const MainEngineHooks& hooks_;
};

struct DesktopMainEngine::State {
    struct Browser {
        EngineBrowser browser;
        uint64_t mainFrame = 0;
        // The engine does not tell sub-frames apart: they share one frame.
        uint64_t subFrame = 0;
        WindowHandle host;
        EngineClient* client = nullptr;
        // The engine objects' calls into the engine's state; they live as
        // long as the browser's entry (the map keeps its address).
        MainEngineHooks hooks;
        // The view owns the page, its web channel and the channel's bridge.
        QPointer<QWebEngineView> view;
        QPointer<MainEnginePage> page;
        // The inspector's panel, once shown, in the browser's window.
        QPointer<QWidget> inspector;
        bool open = true;
        // Answers the client gave to log-ins, by protection space: the
        // engine counts no refusals itself.
        std::map<std::string, int> logInAnswers;
        // The window the view sits in was full screen when the browser was
        // made: the first load recreates its native window, which loses
        // full screen under X11, so it is made full screen again after it.
        bool restoreFullScreen = false;
    };

    explicit State(DesktopHostResolver resolver)
        : hostResolver(std::move(resolver))
    {
    }

    Browser* find(uint64_t identifier)
    {
        auto found = browsers.find(identifier);
        return found == browsers.end() ? nullptr : &found->second;
    }
    Browser* findOpen(uint64_t identifier)
    {
        Browser* browser = find(identifier);
        return browser && browser->open && browser->page ? browser : nullptr;
    }
    EngineFrame mainFrameOf(const Browser& browser) const { return { browser.browser, browser.mainFrame, true }; }

    // Runs `step` on a later turn of the event loop while the engine lives
    // and runs.
    void post(std::function<void()> step)
    {
        QTimer::singleShot(0, [alive = std::weak_ptr<bool>(alive), this, step = std::move(step)] {
            if (alive.lock() && !shutDown)
                step();
        });
    }

    EngineBrowser addBrowser(WindowHandle host, QWidget* hostWidget, Rect bounds, EngineClient& client,
        const EngineBrowserSettings& settings);
    bool navigates(uint64_t identifier, const QUrl& url, bool isRedirect, bool isMainFrame);
    bool loadsResource(const QUrl& url, bool worker);
    QStringList choosesFiles(uint64_t identifier, QWebEnginePage::FileSelectionMode mode);
    ScriptDialogAnswer scriptDialog(
        uint64_t identifier, ScriptDialogKind kind, const QString& message, const QString& defaultText);
    std::vector<ContextMenuItem> menuItems(uint64_t identifier, std::vector<ContextMenuItem> defaults);
    void inspect(uint64_t identifier);
    void paste(uint64_t identifier);
    void loadingChanged(uint64_t identifier, const QWebEngineLoadingInfo& info);
    void certificateError(uint64_t identifier, const QWebEngineCertificateError& error);
    void authenticationRequired(uint64_t identifier, const QUrl& url, QAuthenticator& authenticator);
    void popupRequested(uint64_t identifier, QWebEngineNewWindowRequest& request);
    void mediaRequested(uint64_t identifier, const QUrl& origin, QWebEnginePage::Feature feature);
    void askToClose(uint64_t identifier);
    void closeNow(uint64_t identifier);

    DesktopHostResolver hostResolver;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    EngineAppHooks* hooks = nullptr;
    bool initialized = false;
    bool shutDown = false;
    std::unique_ptr<QWebEngineProfile> profile;
    std::vector<desktop_web::Extension> extensions;
    uint64_t lastIdentifier = 0;
    std::map<uint64_t, Browser> browsers;
    // The engine asks its request hook about a sub-resource's redirect only
    // after sending it on: only the program's proxy judges it before.
    MainEngineCapabilities capabilities { .perContextGlobals = false,
        .synchronousNativeFunctions = false,
        .judgesRequestsBeforeSending = false };
};

EngineBrowser DesktopMainEngine::State::addBrowser(
    WindowHandle host, QWidget* hostWidget, Rect bounds, EngineClient& client, const EngineBrowserSettings& settings)
{
    const uint64_t identifier = ++lastIdentifier;
    Browser& browser = browsers[identifier];
    browser.browser = { identifier };
    browser.mainFrame = ++lastIdentifier;
    browser.subFrame = ++lastIdentifier;
    browser.host = host;
    browser.client = &client;
    browser.hooks = {
        [this, identifier](const QUrl& url, bool isRedirect, bool isMainFrame) {
            return navigates(identifier, url, isRedirect, isMainFrame);
        },
        [this, identifier](QWebEnginePage::FileSelectionMode mode) { return choosesFiles(identifier, mode); },
        [this, identifier](std::vector<ContextMenuItem> defaults) { return menuItems(identifier, std::move(defaults)); },
        [this, identifier] { inspect(identifier); },
        [this, identifier] { paste(identifier); },
        [this, identifier](ScriptDialogKind kind, const QString& message, const QString& defaultText) {
            return scriptDialog(identifier, kind, message, defaultText);
        },
    };

    auto* view = new MainEngineView(hostWidget, browser.hooks);
    auto* page = new MainEnginePage(profile.get(), view, browser.hooks);
    apply(*page->settings(), QWebEngineSettings::JavascriptEnabled, settings.javaScript);
    apply(*page->settings(), QWebEngineSettings::JavascriptCanAccessClipboard, settings.javaScriptAccessClipboard);
    apply(*page->settings(), QWebEngineSettings::WebGLEnabled, settings.webGL);
    // PDFs show in the engine's own viewer, in the page and in its frames.
    page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    page->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    desktop_web::installNativeBridge(*page, extensions, [this, identifier](NativeCall& call) {
        Browser* found = findOpen(identifier);
        if (!found)
            return false;
        call.browser = found->browser;
        call.frame = mainFrameOf(*found);
        return true;
    });
    view->setPage(page);
    if (hostWidget) {
        const int top = hostWidget->height() - static_cast<int>(bounds.origin.y + bounds.size.height);
        view->setGeometry(static_cast<int>(bounds.origin.x), top, static_cast<int>(bounds.size.width),
            static_cast<int>(bounds.size.height));
        browser.restoreFullScreen = hostWidget->window()->isFullScreen();
        new MarginKeeper(*hostWidget, *view);
    }

    QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
        [this, identifier](QWebEngineNewWindowRequest& request) { popupRequested(identifier, request); });
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
        [this, identifier](const QUrl& origin, QWebEnginePage::Feature feature) {
            mediaRequested(identifier, origin, feature);
        });
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, page, [this, identifier] {
        post([this, identifier] { askToClose(identifier); });
    });
    QObject::connect(page, &QWebEnginePage::certificateError, page,
        [this, identifier](const QWebEngineCertificateError& error) { certificateError(identifier, error); });
    QObject::connect(page, &QWebEnginePage::authenticationRequired, page,
        [this, identifier](const QUrl& url, QAuthenticator* authenticator) {
            authenticationRequired(identifier, url, *authenticator);
        });
    desktop_web::refuseProxyLogIns(*page);
    QObject::connect(page, &QWebEnginePage::loadingChanged, page,
        [this, identifier](const QWebEngineLoadingInfo& info) { loadingChanged(identifier, info); });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
        [this, identifier](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            const RenderProcessEnd end { renderProcessEndKind(status), exitCode };
            post([this, identifier, end] {
                if (Browser* found = findOpen(identifier))
                    found->client->onRenderProcessTerminated(found->browser, end);
            });
        });
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [this, identifier](bool) {
        Browser* found = findOpen(identifier);
        if (!found || !found->restoreFullScreen || !found->view)
            return;
        found->restoreFullScreen = false;
        // Full screen again, but the focus stays where it is: a window in
        // front of the page (a lock screen) keeps it.
        QWidget* window = found->view->window();
        window->setWindowState(
            (window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
        window->setVisible(true);
    });

    browser.view = view;
    browser.page = page;
    return { identifier };
}

bool DesktopMainEngine::State::navigates(uint64_t identifier, const QUrl& url, bool isRedirect, bool isMainFrame)
{
    Browser* browser = findOpen(identifier);
    if (!browser)
        return false;
    const EngineFrame frame = isMainFrame ? mainFrameOf(*browser) : EngineFrame { browser->browser, browser->subFrame, false };
    const std::shared_ptr<bool> guard = alive;
    const bool cancelled = browser->client->onBeforeBrowse(browser->browser, frame, urlText(url), isRedirect);
    if (!*guard || cancelled || !(browser = findOpen(identifier)))
        return false;
    if (!isMainFrame || isRedirect || !hooks)
        return true;
    // The document the navigation makes gets its globals before it exists.
    ScriptGlobals globals;
    hooks->onContextCreated(browser->browser, frame, globals);
    if (!*guard || !(browser = findOpen(identifier)))
        return false;
    desktop_web::setDocumentGlobals(*browser->page, globals);
    return true;
}

bool DesktopMainEngine::State::loadsResource(const QUrl& url, bool worker)
{
    // The engine tells neither the frame nor the page that asks (a worker may
    // serve several pages, or none): each open browser's client decides for
    // its main frame, and one refusal cancels the request. With no browser
    // open, nothing is loaded. The script of a shared or service worker is
    // also asked whether the worker may start.
    std::vector<uint64_t> open;
    for (const auto& [identifier, browser] : browsers) {
        if (browser.open && browser.page)
            open.push_back(identifier);
    }
    const std::shared_ptr<bool> guard = alive;
    for (uint64_t identifier : open) {
        Browser* browser = findOpen(identifier);
        if (!browser)
            continue;
        const std::string text = urlText(url);
        if (browser->client->onBeforeResourceLoad(browser->browser, mainFrameOf(*browser), text) || !*guard)
            return false;
        if (worker && (!(browser = findOpen(identifier))
                || browser->client->onBeforeWorkerStart(browser->browser, mainFrameOf(*browser), text) || !*guard))
            return false;
    }
    return !open.empty();
}

QStringList DesktopMainEngine::State::choosesFiles(uint64_t identifier, QWebEnginePage::FileSelectionMode mode)
{
    Browser* browser = findOpen(identifier);
    if (!browser)
        return {};
    auto answered = std::make_shared<bool>(false);
    auto files = std::make_shared<std::vector<std::string>>();
    const std::shared_ptr<bool> guard = alive;
    browser->client->onFileDialog(browser->browser,
        mode == QWebEnginePage::FileSelectOpenMultiple ? FileSelection::Multiple : FileSelection::Single,
        OnceReply<std::vector<std::string>>(
            [answered, files](std::vector<std::string> chosen) {
                *files = std::move(chosen);
                *answered = true;
            },
            std::vector<std::string>()));
    // The page's script waits for the answer, as it does for the engine's own
    // dialog: the event loop runs on meanwhile.
    while (!*answered && *guard && findOpen(identifier))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QStringList paths;
    for (const std::string& file : *files)
        paths.append(toQString(file));
    if (mode != QWebEnginePage::FileSelectOpenMultiple && paths.size() > 1)
        paths = paths.mid(0, 1);
    return paths;
}

ScriptDialogAnswer DesktopMainEngine::State::scriptDialog(
    uint64_t identifier, ScriptDialogKind kind, const QString& message, const QString& defaultText)
{
    Browser* browser = findOpen(identifier);
    if (!browser)
        return {};
    auto answered = std::make_shared<bool>(false);
    auto answer = std::make_shared<ScriptDialogAnswer>();
    const std::shared_ptr<bool> guard = alive;
    const std::string title = browser->page->title().toStdString();
    switch (kind) {
    case ScriptDialogKind::Alert:
        browser->client->onScriptAlert(
            browser->browser, title, message.toStdString(), OnceReply<void>([answered] { *answered = true; }));
        break;
    case ScriptDialogKind::Confirm:
        browser->client->onScriptConfirm(browser->browser, title, message.toStdString(), OnceReply<bool>(
            [answered, answer](bool confirmed) {
                answer->confirmed = confirmed;
                *answered = true;
            },
            false));
        break;
    case ScriptDialogKind::Prompt:
        browser->client->onScriptPrompt(browser->browser, title, message.toStdString(), defaultText.toStdString(),
            OnceReply<std::optional<std::string>>(
                [answered, answer](std::optional<std::string> text) {
                    if (text)
                        answer->text = toQString(*text);
                    *answered = true;
                },
                std::nullopt));
        break;
    }
    // The page's script waits for the answer, as it does for the engine's own
    // dialogs: the event loop runs on meanwhile.
    while (!*answered && *guard && findOpen(identifier))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *answer;
}

std::vector<ContextMenuItem> DesktopMainEngine::State::menuItems(uint64_t identifier, std::vector<ContextMenuItem> defaults)
{
    Browser* browser = findOpen(identifier);
    return browser ? browser->client->onBeforeContextMenu(browser->browser, std::move(defaults))
                   : std::vector<ContextMenuItem>();
}

void DesktopMainEngine::State::inspect(uint64_t identifier)
{
    Browser* browser = findOpen(identifier);
    if (browser && browser->view)
        desktop_web::showInspector(*browser->page, *browser->view, browser->inspector);
}

void DesktopMainEngine::State::paste(uint64_t identifier)
{
    if (Browser* browser = findOpen(identifier))
        browser->client->onPaste(browser->browser);
}

void DesktopMainEngine::State::loadingChanged(uint64_t identifier, const QWebEngineLoadingInfo& info)
{
    const bool ended = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus
        || info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
    if (findOpen(identifier) && ended && !engineKnowsScheme(info.url().scheme()))
        desktoplog::log("The main page may not open " + urlText(info.url())
            + ": no engine of the program loads its scheme, and no other program gets it");
}

void DesktopMainEngine::State::certificateError(uint64_t identifier, const QWebEngineCertificateError& error)
{
    QWebEngineCertificateError decision = error;
    Browser* browser = findOpen(identifier);
    if (!browser) {
        decision.rejectCertificate();
        return;
    }
    decision.defer();
    browser->client->onCertificateError(browser->browser, mainFrameOf(*browser), urlText(error.url()),
        desktop_web::challengeOf(error), OnceReply<ServerTrustDecision>(
            [decision](ServerTrustDecision answer) mutable {
                if (answer == ServerTrustDecision::Trust)
                    decision.acceptCertificate();
                else
                    decision.rejectCertificate();
            },
            ServerTrustDecision::Refuse));
}

void DesktopMainEngine::State::authenticationRequired(uint64_t identifier, const QUrl& url, QAuthenticator& authenticator)
{
    // The engine sends whatever the authenticator holds, an empty user name
    // and password included, unless it is emptied: only the client's
    // credential is ever sent.
    Browser* browser = findOpen(identifier);
    if (!browser) {
        authenticator = QAuthenticator();
        return;
    }
    AuthenticationChallenge challenge;
    challenge.identifier = ++lastIdentifier;
    challenge.space.protocol = url.scheme().toStdString();
    challenge.space.host = url.host().toStdString();
    challenge.space.port = url.port(url.scheme() == "https" ? 443 : 80);
    challenge.space.realm = authenticator.realm().toStdString();
    // The engine does not tell the scheme the server asked for.
    challenge.space.method = AuthenticationMethod::Other;
    const std::string space = challenge.space.protocol + "://" + challenge.space.host + ":"
        + std::to_string(challenge.space.port) + "/" + challenge.space.realm;
    challenge.previousFailureCount = browser->logInAnswers[space];
    challenge.url = urlText(url);
    auto answered = std::make_shared<bool>(false);
    auto answer = std::make_shared<AuthenticationAnswer>();
    const std::shared_ptr<bool> guard = alive;
    browser->client->onAuthenticationChallenge(browser->browser, challenge, OnceReply<AuthenticationAnswer>(
        [answered, answer](AuthenticationAnswer given) {
            *answer = std::move(given);
            *answered = true;
        },
        AuthenticationAnswer::cancel()));
    // The load waits for the answer, the event loop running meanwhile.
    while (!*answered && *guard && findOpen(identifier))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!*guard || !(browser = findOpen(identifier))
        || answer->disposition != AuthenticationAnswer::Disposition::UseCredential) {
        authenticator = QAuthenticator();
        return;
    }
    ++browser->logInAnswers[space];
    authenticator.setUser(toQString(answer->user));
    authenticator.setPassword(
        QString::fromUtf8(answer->password.view().data(), static_cast<qsizetype>(answer->password.view().size())));
}

void DesktopMainEngine::State::popupRequested(uint64_t identifier, QWebEngineNewWindowRequest& request)
{
    Browser* opener = findOpen(identifier);
    if (!opener)
        return;
    const std::shared_ptr<bool> guard = alive;
    EngineClient& client = *opener->client;
    const EngineFrame frame = mainFrameOf(*opener);
    const bool cancelled = client.onBeforePopup(opener->browser, frame, urlText(request.requestedUrl()));
    if (!*guard || cancelled || shutDown)
        return;
    const EngineBrowser popup = addBrowser({}, nullptr, {}, client, {});
    Browser* created = find(popup.identifier);
    request.openIn(created->page);
    const QRect geometry = request.requestedGeometry();
    created->view->resize(geometry.isValid() && !geometry.isEmpty() ? geometry.size() : QSize(800, 600));
    created->view->show();
    post([this, popup] {
        if (Browser* found = findOpen(popup.identifier))
            found->client->onAfterCreated(popup);
    });
}

void DesktopMainEngine::State::mediaRequested(uint64_t identifier, const QUrl& origin, QWebEnginePage::Feature feature)
{
    Browser* browser = findOpen(identifier);
    const MediaPermissions requested = permissionsFor(feature);
    if (!browser)
        return;
    if (!requested.any()) {
        browser->page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    QPointer<MainEnginePage> page = browser->page;
    OnceReply<MediaPermissions> reply(
        [page, origin, feature, requested](MediaPermissions granted) {
            if (page)
                page->setFeaturePermission(origin, feature,
                    covers(granted, requested) ? QWebEnginePage::PermissionGrantedByUser
                                               : QWebEnginePage::PermissionDeniedByUser);
        },
        MediaPermissions {});
    browser->client->onRequestMediaAccessPermission(
        browser->browser, mainFrameOf(*browser), urlText(origin), requested, std::move(reply));
}

void DesktopMainEngine::State::askToClose(uint64_t identifier)
{
    Browser* browser = findOpen(identifier);
    if (!browser)
        return;
    const std::shared_ptr<bool> guard = alive;
    const bool keptOpen = browser->client->doClose(browser->browser);
    if (*guard && !keptOpen)
        closeNow(identifier);
}

void DesktopMainEngine::State::closeNow(uint64_t identifier)
{
    Browser* browser = findOpen(identifier);
    if (!browser)
        return;
    browser->open = false;
    QPointer<QWebEngineView> view = browser->view;
    if (browser->inspector) {
        browser->inspector->hide();
        browser->inspector->deleteLater();
    }
    browser->client->onBeforeClose(browser->browser);
    // The view may be on the stack of one of its own signals: it goes on a
    // later turn (or when the engine goes, whichever comes first).
    if (view) {
        view->hide();
        view->deleteLater();
    }
}

DesktopMainEngine::DesktopMainEngine(DesktopHostResolver hostResolver)
    : state_(std::make_unique<State>(std::move(hostResolver)))
{
}

DesktopMainEngine::~DesktopMainEngine()
{
    *state_->alive = false;
    // Pages go before their profile.
    for (auto& [identifier, browser] : state_->browsers) {
        delete browser.inspector.data();
        delete browser.view.data();
    }
    state_->profile.reset();
}

const MainEngineCapabilities& DesktopMainEngine::capabilities() const
{
    return state_->capabilities;
}

int DesktopMainEngine::executeSubprocess(EngineAppHooks&, const std::vector<std::string>& arguments)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    // The engine starts its sub-processes from its own executable: this
    // program started as one of them was started by mistake.
    return EngineCommandLine::fromArguments(arguments).processType().empty() ? -1 : 1;
}

bool DesktopMainEngine::initialize(EngineAppHooks& hooks, const EngineSettings& settings, Error* error)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    LORVANE_ASSERT(!state_->initialized && !state_->shutDown);
    EngineCommandLine browserLine(QCoreApplication::applicationFilePath().toStdString());
    hooks.onBeforeCommandLineProcessing("", browserLine);
    EngineCommandLine rendererLine(browserLine.program());
    rendererLine.appendSwitchWithValue("type", "renderer");
    hooks.onBeforeCommandLineProcessing("renderer", rendererLine);
    // The sandbox keeps its system-call filter but builds no namespaces: a
    // user namespace an ordinary user makes belongs to that user, whose
    // other programs hold every capability in it and may attach to whatever
    // runs there, not dumpable or not; and a helper that is not dumpable
    // cannot set up its sandbox in one.
    if (settings.sandboxDisabled)
        browserLine.appendSwitch("no-sandbox");
    else
        browserLine.appendSwitch("disable-namespace-sandbox");
    // A shared worker's WebSocket connections pass no request hook of the
    // engine, and a worker whose script is a data: or blob: URL is never put
    // to the profile's hook either: no page of either engine starts one.
    browserLine.appendSwitch("disable-shared-workers");
    // The engine's proxy and the keys it accepts hold for every page of the
    // process: the other windows' engine shares them.
    if (settings.proxy) {
        browserLine.appendSwitchWithValue("proxy-server", *settings.proxy);
        // The engine goes straight to loopback hosts unless told otherwise:
        // they go through the proxy too, so that their servers meet the
        // program's trust decisions and what it refuses.
        browserLine.appendSwitchWithValue("proxy-bypass-list", "<-loopback>");
    }
    if (!settings.acceptedPublicKeyHashes.empty()) {
        std::string hashes;
        for (const std::string& hash : settings.acceptedPublicKeyHashes)
            hashes += (hashes.empty() ? "" : ",") + hash;
        browserLine.appendSwitchWithValue("ignore-certificate-errors-spki-list", hashes);
    }
    desktop_web::appendEngineSwitches(browserLine);
    EngineCommandLine rendererSwitches(rendererLine.program());
    for (const EngineCommandLine::Switch& item : rendererLine.switches()) {
        if (item.name == "type" || browserLine.hasSwitch(item.name))
            continue;
        if (item.value)
            rendererSwitches.appendSwitchWithValue(item.name, *item.value);
        else
            rendererSwitches.appendSwitch(item.name);
    }
    desktop_web::appendEngineSwitches(rendererSwitches);

    Registrar registrar;
    hooks.onWebKitInitialized(registrar);
    state_->extensions = std::move(registrar.extensions);

    state_->profile = std::make_unique<QWebEngineProfile>();
    if (!state_->profile->isOffTheRecord()) {
        state_->profile.reset();
        setError(error, Error::make(kErrorDomain, 1, "The browser engine could not be started."));
        return false;
    }
    desktop_web::secureProfile(*state_->profile);
    state_->profile->setUrlRequestInterceptor(new MainEngineInterceptor(
        state_->profile.get(), [state = state_.get()](const QUrl& url, bool worker) { return state->loadsResource(url, worker); }));
    desktop_web::installExtensionScripts(*state_->profile, state_->extensions);
    state_->hooks = &hooks;
    state_->capabilities.judgesRequestsBeforeSending = settings.proxy.has_value();
    state_->initialized = true;
    return true;
}

std::optional<EngineBrowser> DesktopMainEngine::createBrowser(WindowHandle host, Rect bounds, EngineClient& client,
    const std::string& url, const EngineBrowserSettings& settings, Error* error)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (!state_->initialized || state_->shutDown) {
        setError(error, Error::make(kErrorDomain, 2, "The browser engine is not running."));
        return std::nullopt;
    }
    QWidget* hostWidget = host ? state_->hostResolver(host) : nullptr;
    if (host && !hostWidget) {
        setError(error, Error::make(kErrorDomain, 3, "The window for the browser does not exist."));
        return std::nullopt;
    }
    const EngineBrowser browser = state_->addBrowser(host, hostWidget, bounds, client, settings);
    State::Browser* created = state_->find(browser.identifier);
    if (hostWidget)
        created->view->show();
    const QUrl target(desktop_web::toQString(url));
    state_->post([state = state_.get(), browser, target] {
        State::Browser* found = state->findOpen(browser.identifier);
        if (!found)
            return;
        const std::shared_ptr<bool> guard = state->alive;
        found->client->onAfterCreated(browser);
        if (!*guard || !(found = state->findOpen(browser.identifier)))
            return;
        // A window of its own is shown after the load started, which keeps
        // it from being recreated once shown.
        found->page->load(target);
        if (!found->host)
            found->view->show();
    });
    return browser;
}

void DesktopMainEngine::closeBrowser(EngineBrowser browser)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    state_->post([state = state_.get(), browser] { state->askToClose(browser.identifier); });
}

WindowHandle DesktopMainEngine::hostWindow(EngineBrowser browser) const
{
    const State::Browser* found = state_->find(browser.identifier);
    return found ? found->host : WindowHandle();
}

EngineFrame DesktopMainEngine::mainFrame(EngineBrowser browser) const
{
    State::Browser* found = state_->findOpen(browser.identifier);
    return found ? state_->mainFrameOf(*found) : EngineFrame();
}

std::string DesktopMainEngine::frameURL(EngineFrame frame) const
{
    State::Browser* found = state_->findOpen(frame.browser.identifier);
    if (!found || frame.identifier != found->mainFrame)
        return {};
    return urlText(found->page->url());
}

void DesktopMainEngine::loadURL(EngineFrame frame, const std::string& url)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    State::Browser* found = state_->findOpen(frame.browser.identifier);
    if (found && frame.identifier == found->mainFrame)
        found->page->load(QUrl(toQString(url)));
}

void DesktopMainEngine::reload(EngineBrowser browser)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (State::Browser* found = state_->findOpen(browser.identifier))
        found->page->triggerAction(QWebEnginePage::Reload);
}

void DesktopMainEngine::insertText(EngineBrowser browser, const std::string& text)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    State::Browser* found = state_->findOpen(browser.identifier);
    if (!found || !found->view || text.empty())
        return;
    // Committed as an input method's text: it goes to the focused field of
    // whichever frame holds the focus, as typed text does.
    QWidget* target = found->view->focusProxy() ? found->view->focusProxy() : found->view.data();
    QInputMethodEvent event;
    event.setCommitString(toQString(text));
    QCoreApplication::sendEvent(target, &event);
}

void DesktopMainEngine::executeJavaScript(
    EngineFrame frame, const std::string& code, const std::string& scriptURL, int)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    State::Browser* found = state_->findOpen(frame.browser.identifier);
    if (!found || frame.identifier != found->mainFrame)
        return;
    // The engine runs a script without a URL of its own; the name goes into
    // its messages as the script's source name.
    QString source = toQString(code);
    if (!scriptURL.empty() && scriptURL.find_first_of("\r\n") == std::string::npos)
        source += "\n//# sourceURL=" + toQString(scriptURL);
    found->page->runJavaScript(source, QWebEngineScript::MainWorld);
}

void DesktopMainEngine::shutdown()
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (state_->shutDown)
        return;
    const std::shared_ptr<bool> guard = state_->alive;
    std::vector<uint64_t> open;
    for (const auto& [identifier, browser] : state_->browsers) {
        if (browser.open)
            open.push_back(identifier);
    }
    for (uint64_t identifier : open) {
        state_->closeNow(identifier);
        if (!*guard)
            return;
    }
    state_->shutDown = true;
    state_->hooks = nullptr;
}

void* DesktopMainEngine::viewForTesting(EngineBrowser browser) const
{
    State::Browser* found = state_->findOpen(browser.identifier);
    return found ? static_cast<QWidget*>(found->view.data()) : nullptr;
}

}
