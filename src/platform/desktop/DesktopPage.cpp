#include "platform/desktop/DesktopPage.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopWebSupport.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/web/ServerTrustHandler.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

namespace lorvane {

namespace {

using desktop_web::toQString;
using desktop_web::urlText;

constexpr double kMinimumZoom = 0.25;
constexpr double kMaximumZoom = 5.0;
constexpr double kZoomStep = 1.2;
// Chromium's "aborted" load error.
constexpr int kAbortedCode = -3;

NavigationType navigationTypeOf(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return NavigationType::LinkClicked;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return NavigationType::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return NavigationType::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return NavigationType::Reload;
    default:
        return NavigationType::Other;
    }
}

// Shortcuts of this desktop hold Control where the program's key equivalents
// name the Command key.
ModifierFlags modifiersOf(Qt::KeyboardModifiers modifiers)
{
    ModifierFlags flags;
    if (modifiers & Qt::ControlModifier)
        flags.keys |= ModifierFlags::kLeftCommand;
    if (modifiers & Qt::MetaModifier)
        flags.keys |= ModifierFlags::kLeftControl;
    if (modifiers & Qt::AltModifier)
        flags.keys |= ModifierFlags::kLeftOption;
    if (modifiers & Qt::ShiftModifier)
        flags.keys |= ModifierFlags::kLeftShift;
    return flags;
}

// What the key types with the modifiers held: letters as themselves (the
// engine reports control characters for them while Control is down).
std::string charactersOf(const QKeyEvent& event)
{
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const char letter = static_cast<char>((event.modifiers() & Qt::ShiftModifier ? 'A' : 'a') + (key - Qt::Key_A));
        return std::string(1, letter);
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    return event.text().toStdString();
}

// Passes every request of its page through the page's delegate.
class PageInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    PageInterceptor(DesktopPage& owner, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , owner_(&owner)
    {
    }

    void detach() { owner_ = nullptr; }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!owner_) {
            info.block(true);
            return;
        }
        const WebRequest request { urlText(info.requestUrl()), info.requestMethod().toStdString(), {},
            urlText(info.firstPartyUrl()) };
        HttpHeaders headersToSet;
        const auto type = info.resourceType();
        const RequestVerdict verdict = owner_->requestWillBeSent(request,
            type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame,
            type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame, headersToSet);
        if (verdict == RequestVerdict::Cancel) {
            info.block(true);
            return;
        }
        for (const auto& [name, value] : headersToSet.fields())
            info.setHttpHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }

private:
    DesktopPage* owner_;
};

// The view of a page: its context menu and key equivalents pass the delegate.
class PageView final : public QWebEngineView {
public:
    PageView(QWidget* parent, DesktopPage& owner, const WebPreferences& preferences)
        : QWebEngineView(parent)
        , owner_(&owner)
        , preferences_(preferences)
    {
        installEventFilter(this);
    }

    void detach() { owner_ = nullptr; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (!owner_)
            return;
        if (event->reason() == QContextMenuEvent::Mouse
            && !owner_->delegate().acceptsMouseDown(*owner_, { MouseButton::Right, modifiersOf(event->modifiers()) }))
            return;
        // The engine's inspector shows in a panel of the page's window.
        desktop_web::showContextMenu(*this, event->globalPos(), preferences_.developerExtrasEnabled,
            [this](const std::vector<ContextMenuItem>& defaults) {
                std::vector<ContextMenuItem> items = owner_->delegate().contextMenuItems(*owner_, defaults);
                // A page closed by its delegate meanwhile shows no menu.
                if (!owner_)
                    items.clear();
                return items;
            },
            [this] {
                if (owner_ && page())
                    desktop_web::showInspector(*page(), *this, inspector_);
            });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            // The engine's render widget takes the keyboard.
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                child->installEventFilter(this);
            return false;
        }
        if (owner_ && QtPasteboard::pagesPastePrivately()) {
            // Nothing from the session pastes into the page: its paste keys
            // are the program's paste key equivalent.
            if (desktop_web::isPasteKey(*event)) {
                if (event->type() == QEvent::KeyPress) {
                    ModifierFlags command;
                    command.keys |= ModifierFlags::kLeftCommand;
                    owner_->delegate().performKeyEquivalent(*owner_, { command, "v" });
                }
                return true;
            }
            if (desktop_web::pastesFromSession(*event))
                return true;
        }
        if (event->type() == QEvent::MouseButtonPress && owner_) {
            // The engine's render widget gets the page's mouse presses.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const MouseButton button = mouse->button() == Qt::LeftButton ? MouseButton::Left
                : mouse->button() == Qt::RightButton                     ? MouseButton::Right
                                                                         : MouseButton::Other;
            return !owner_->delegate().acceptsMouseDown(*owner_, { button, modifiersOf(mouse->modifiers()) });
        }
        if (event->type() != QEvent::KeyPress || !owner_)
            return QWebEngineView::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        const KeyEquivalent equivalent { modifiersOf(key->modifiers()), charactersOf(*key) };
        // Taken by the program: the page does not see the key.
        return !equivalent.characters.empty() && owner_->delegate().performKeyEquivalent(*owner_, equivalent);
    }

public:
    // The inspector's panel, once shown.
    QPointer<QWidget> inspector_;

private:
    DesktopPage* owner_;
    const WebPreferences& preferences_;
};


}

// DesktopEnginePage.

DesktopEnginePage::DesktopEnginePage(QWebEngineProfile* profile, DesktopPage& owner)
    : QWebEnginePage(profile)
    , owner_(&owner)
{
}

bool DesktopEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    return owner_ && owner_->navigationRequested(url, type, isMainFrame);
}

void DesktopEnginePage::javaScriptAlert(const QUrl&, const QString& message)
{
    if (owner_)
        owner_->scriptAlert(message);
}

bool DesktopEnginePage::javaScriptConfirm(const QUrl&, const QString& message)
{
    return owner_ && owner_->scriptConfirm(message);
}

bool DesktopEnginePage::javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue, QString* result)
{
    if (!owner_)
        return false;
    const std::optional<std::string> answer = owner_->scriptPrompt(message, defaultValue);
    if (!answer)
        return false;
    *result = QString::fromStdString(*answer);
    return true;
}

QStringList DesktopEnginePage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&)
{
    if (!owner_)
        return {};
    return owner_->chooseFiles(mode == FileSelectOpenMultiple ? FileSelection::Multiple : FileSelection::Single);
}

// DesktopPage.

DesktopPage::DesktopPage(DesktopPageSession& session, PageDelegate& delegate, QWidget* host)
    : session_(session)
    , delegate_(delegate)
    , alive_(std::make_shared<bool>(true))
    , connections_(std::make_unique<QObject>())
    , mainFrame_(session.nextIdentifier())
    , subFrame_(session.nextIdentifier())
{
    page_ = new DesktopEnginePage(&session_.profile(), *this);
    page_->setUrlRequestInterceptor(new PageInterceptor(*this, page_));
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page_->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    page_->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    page_->settings()->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    page_->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    if (host) {
        auto* view = new PageView(host, *this, preferences_);
        view->setPage(page_);
        page_->setParent(view);
        QLayout* layout = host->layout();
        if (!layout) {
            layout = new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(view);
        view->show();
        view_ = view;
    }
    connectSignals();
    session_.pages.push_back(this);
}

DesktopPage::~DesktopPage()
{
    close();
    *alive_ = false;
    std::erase(session_.pages, this);
}

void DesktopPage::connectSignals()
{
    QObject* context = connections_.get();
    QObject::connect(page_, &QWebEnginePage::loadingChanged, context,
        [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    QObject::connect(page_, &QWebEnginePage::titleChanged, context, [this](const QString& title) { titleChanged(title); });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, context,
        [this](QWebEngineNewWindowRequest& request) { newWindowRequested(request); });
    QObject::connect(page_, &QWebEnginePage::certificateError, context,
        [this](const QWebEngineCertificateError& error) { certificateError(error); });
    QObject::connect(page_, &QWebEnginePage::authenticationRequired, context,
        [this](const QUrl& url, QAuthenticator* authenticator) { authenticationRequired(url, authenticator); });
    desktop_web::refuseProxyLogIns(*page_);
}

// Page.

void DesktopPage::load(const WebRequest& request)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (closed_)
        return;
    QWebEngineHttpRequest engineRequest { QUrl(toQString(request.url)) };
    engineRequest.setMethod(request.method == "POST" ? QWebEngineHttpRequest::Post : QWebEngineHttpRequest::Get);
    for (const auto& [name, value] : request.headers.fields())
        engineRequest.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    page_->load(engineRequest);
}

void DesktopPage::reload()
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (!closed_)
        page_->triggerAction(QWebEnginePage::Reload);
}

void DesktopPage::stopLoading()
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (closed_)
        return;
    stopRequested_ = provisional_.has_value();
    page_->triggerAction(QWebEnginePage::Stop);
}

bool DesktopPage::canGoBack() const
{
    return !closed_ && historyEnabled_ && page_->history()->canGoBack();
}

bool DesktopPage::canGoForward() const
{
    return !closed_ && historyEnabled_ && page_->history()->canGoForward();
}

void DesktopPage::goBack()
{
    if (canGoBack())
        page_->triggerAction(QWebEnginePage::Back);
}

void DesktopPage::goForward()
{
    if (canGoForward())
        page_->triggerAction(QWebEnginePage::Forward);
}

void DesktopPage::setHistoryEnabled(bool enabled)
{
    historyEnabled_ = enabled;
    if (!enabled && !closed_)
        page_->history()->clear();
}

void DesktopPage::setCustomUserAgent(const std::string& userAgent)
{
    QWebEngineProfile& profile = session_.profile();
    profile.setHttpUserAgent(toQString(userAgent.empty() ? session_.defaultUserAgent : userAgent));
}

void DesktopPage::setPreferences(const WebPreferences& preferences)
{
    preferences_ = preferences;
    if (closed_)
        return;
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, preferences.javaScriptEnabled);
    settings->setAttribute(
        QWebEngineSettings::JavascriptCanOpenWindows, preferences.javaScriptCanOpenWindowsAutomatically);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, preferences.plugInsEnabled);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, preferences.pdfViewerEnabled);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, preferences.webGLEnabled);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, preferences.localStorageEnabled);
    session_.profile().setSpellCheckEnabled(preferences.spellCheckingEnabled);
}

void DesktopPage::evaluateScript(const std::string& script, ScriptCompletion completion)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    auto pending = std::make_shared<ScriptCompletion>(std::move(completion));
    std::erase_if(pendingScripts_, [](const auto& other) { return !*other; });
    pendingScripts_.push_back(pending);
    if (closed_) {
        finishPendingScripts();
        return;
    }
    page_->runJavaScript(toQString(script), QWebEngineScript::MainWorld, [pending](const QVariant& result) {
        if (!*pending)
            return;
        const ScriptCompletion done = std::exchange(*pending, nullptr);
        switch (result.typeId()) {
        case QMetaType::QString:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
            done(result.toString().toStdString());
            break;
        default:
            done(std::nullopt);
        }
    });
}

void DesktopPage::finishPendingScripts()
{
    // A closed page answers no script: its completions hear "no result" on a
    // later turn.
    for (const std::shared_ptr<ScriptCompletion>& pending : std::exchange(pendingScripts_, {})) {
        QTimer::singleShot(0, [pending] {
            if (*pending)
                std::exchange(*pending, nullptr)(std::nullopt);
        });
    }
}

void DesktopPage::performEditingCommand(EditingCommand command)
{
    if (closed_)
        return;
    switch (command) {
    case EditingCommand::Copy:
        page_->triggerAction(QWebEnginePage::Copy);
        break;
    case EditingCommand::Cut:
        page_->triggerAction(QWebEnginePage::Cut);
        break;
    case EditingCommand::Paste:
        page_->triggerAction(QWebEnginePage::Paste);
        break;
    }
}

std::string DesktopPage::selectedText() const
{
    return closed_ ? std::string() : desktop_web::toStdString(page_->selectedText());
}

void DesktopPage::insertText(const std::string& text)
{
    if (closed_)
        return;
    // The text as a JSON string is a script string literal of exactly that text.
    QString literal = QString::fromUtf8(QJsonDocument(QJsonArray { desktop_web::toQString(text) }).toJson(QJsonDocument::Compact));
    literal = literal.mid(1, literal.size() - 2);
    page_->runJavaScript(QStringLiteral("document.execCommand('insertText', false, %1);").arg(literal),
        QWebEngineScript::MainWorld);
}

void DesktopPage::changeTextSize(TextSizeChange change)
{
    if (closed_)
        return;
    const double factor = change == TextSizeChange::Larger ? page_->zoomFactor() * kZoomStep : page_->zoomFactor() / kZoomStep;
    page_->setZoomFactor(std::clamp(factor, kMinimumZoom, kMaximumZoom));
}

void DesktopPage::setTopInset(double points)
{
    if (closed_ || !view_)
        return;
    // The view sits in its host's layout, which then leaves the top free.
    if (QLayout* layout = view_->parentWidget() ? view_->parentWidget()->layout() : nullptr)
        layout->setContentsMargins(0, static_cast<int>(std::lround(points)), 0, 0);
}

std::string DesktopPage::mainFrameURL() const
{
    return committed_ ? committed_->url : std::string();
}

void DesktopPage::close()
{
    if (closed_)
        return;
    closed_ = true;
    static_cast<DesktopEnginePage*>(page_.data())->detach();
    if (auto* interceptor = page_->findChild<PageInterceptor*>())
        interceptor->detach();
    if (auto* view = static_cast<PageView*>(view_.data())) {
        view->detach();
        // The inspector's page belongs to the profile: it goes with the page.
        if (QWidget* inspector = view->inspector_) {
            inspector->hide();
            session_.closing.push_back(inspector);
            inspector->deleteLater();
        }
    }
    connections_.reset();
    page_->triggerAction(QWebEnginePage::Stop);
    // The engine may be inside one of the page's own calls (a script dialog
    // waits): the engine objects go on a later turn, or with the engine.
    QObject* doomed = view_ ? static_cast<QObject*>(view_.data()) : static_cast<QObject*>(page_.data());
    if (view_)
        view_->hide();
    session_.closing.push_back(doomed);
    doomed->deleteLater();
    provisional_.reset();
    finishPendingScripts();
}

// The engine's hooks.

bool DesktopPage::navigationRequested(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    if (closed_)
        return false;
    const std::shared_ptr<bool> alive = alive_;
    if (!isMainFrame && provisional_) {
        // Sub-frames of the new document: it was committed.
        commitIfProvisional();
        if (!*alive || closed_)
            return false;
    }
    const WebRequest request { urlText(url), "GET", {}, isMainFrame ? urlText(url) : mainFrameURL() };
    const WebFrame frame = isMainFrame ? mainFrame() : WebFrame { subFrame_, false };
    const NavigationAction action { request, frame, navigationTypeOf(type), std::nullopt };
    auto answer = std::make_shared<std::optional<NavigationPolicy>>();
    auto returned = std::make_shared<bool>(false);
    // The engine takes the answer now: a reply after the hook returned is
    // dropped (the delegate refuses, asks, and loads again).
    delegate_.decideNavigation(*this, action, OnceReply<NavigationPolicy>(
        [answer, returned](NavigationPolicy policy) {
            if (!*returned)
                *answer = policy;
        },
        NavigationPolicy::Ignore));
    *returned = true;
    if (!*alive || closed_)
        return false;
    if (*answer != NavigationPolicy::Use) {
        if (isMainFrame)
            refusedNavigation_ = url;
        return false;
    }
    if (!isMainFrame)
        return true;
    if (type == QWebEnginePage::NavigationTypeRedirect && provisional_) {
        provisional_ = request;
        delegate_.didReceiveServerRedirect(*this, mainFrame(), request);
        return *alive && !closed_;
    }
    if (provisional_) {
        // A new navigation replaces the one still loading.
        const WebRequest replaced = *provisional_;
        provisional_.reset();
        delegate_.didFailLoad(*this, mainFrame(), LoadPhase::Provisional,
            LoadError::make(LoadErrorKind::Cancelled, replaced.url), replaced);
        if (!*alive || closed_)
            return false;
    }
    provisional_ = request;
    stopRequested_ = false;
    endedByUs_ = false;
    delegate_.didStartProvisionalLoad(*this, mainFrame(), request);
    return *alive && !closed_;
}

RequestVerdict DesktopPage::requestWillBeSent(
    const WebRequest& request, bool mainFrame, bool subFrameDocument, HttpHeaders& headersToSet)
{
    if (closed_)
        return RequestVerdict::Cancel;
    const std::shared_ptr<bool> alive = alive_;
    // A resource of the new document: it was committed.
    if (!mainFrame && provisional_ && request.mainDocumentURL == provisional_->url) {
        commitIfProvisional();
        if (!*alive || closed_)
            return RequestVerdict::Cancel;
    }
    const WebFrame frame = mainFrame ? this->mainFrame() : subFrameDocument ? WebFrame { subFrame_, false } : this->mainFrame();
    const RequestVerdict verdict = delegate_.willSendRequest(*this, frame, request, headersToSet);
    return *alive && !closed_ ? verdict : RequestVerdict::Cancel;
}

bool DesktopPage::failIfAuthenticationCancelled()
{
    if (!provisional_ || cancelledAuthentication_ != provisional_->url)
        return false;
    const WebRequest failed = *provisional_;
    provisional_.reset();
    cancelledAuthentication_.reset();
    delegate_.didFailLoad(*this, mainFrame(), LoadPhase::Provisional,
        LoadError::make(LoadErrorKind::UserCancelledAuthentication, failed.url), failed);
    return true;
}

void DesktopPage::commitIfProvisional()
{
    if (!provisional_)
        return;
    // The engine shows the server's refusal of a cancelled log-in: for the
    // delegate the load failed, and the engine's end of it is not told.
    if (cancelledAuthentication_ == provisional_->url) {
        endedByUs_ = true;
        failIfAuthenticationCancelled();
        return;
    }
    committed_ = std::move(provisional_);
    provisional_.reset();
    title_.clear();
    if (!historyEnabled_)
        page_->history()->clear();
    delegate_.didCommitLoad(*this, mainFrame());
}

void DesktopPage::loadingChanged(const QWebEngineLoadingInfo& info)
{
    const std::shared_ptr<bool> alive = alive_;
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    if (endedByUs_) {
        // The load already ended for the delegate.
        endedByUs_ = false;
        return;
    }
    if (failIfAuthenticationCancelled())
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        if (!provisional_ && !committed_)
            return;
        if (provisional_) {
            commitIfProvisional();
            if (!*alive || closed_)
                return;
        } else {
            // Committed earlier (by a resource of the new document), or a
            // navigation inside the document (a fragment).
            committed_->url = urlText(info.url());
        }
        // The engine may name the document only after it loaded, or before
        // its first resource committed it (a name told then was not passed
        // on): the title comes before the end all the same.
        titleChanged(page_->title());
        if (!*alive || closed_)
            return;
        if (!historyEnabled_)
            page_->history()->clear();
        authenticationAnswers_.clear();
        delegate_.didFinishLoad(*this, mainFrame());
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        break;
    }
    if (refusedNavigation_ && *refusedNavigation_ == info.url()) {
        refusedNavigation_.reset();
        return;
    }
    if (!provisional_) {
        if (committed_ && info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            delegate_.didFailLoad(*this, mainFrame(), LoadPhase::Committed,
                desktop_web::loadErrorForEngineCode(info.errorCode(), committed_->url), *committed_);
        return;
    }
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        // The server's answer is shown: the document loaded.
        commitIfProvisional();
        if (*alive && !closed_)
            delegate_.didFinishLoad(*this, mainFrame());
        return;
    }
    const WebRequest failed = *provisional_;
    provisional_.reset();
    LoadError error = desktop_web::loadErrorForEngineCode(info.errorCode(), failed.url);
    const bool stopped = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus || info.errorCode() == kAbortedCode;
    if (stopped)
        // Not stopped by the program, the load's response is not shown: a
        // download (asked for on a later turn) or an answer without content.
        error = LoadError::make(std::exchange(stopRequested_, false) ? LoadErrorKind::Cancelled
                                                                     : LoadErrorKind::FrameLoadInterrupted,
            failed.url);
    delegate_.didFailLoad(*this, mainFrame(), LoadPhase::Provisional, error, failed);
}

void DesktopPage::titleChanged(const QString& title)
{
    // Until the document names itself, the engine titles it with its URL
    // (without the scheme, as it shows it).
    const QUrl url = page_->url();
    const bool named = title != url.toString() && title != url.toDisplayString()
        && title != url.toDisplayString(QUrl::RemoveScheme).mid(2);
    const std::string text = named ? title.toStdString() : std::string();
    if (!committed_ || text == title_)
        return;
    title_ = text;
    if (!text.empty())
        delegate_.didReceiveTitle(*this, mainFrame(), text);
}

void DesktopPage::newWindowRequested(QWebEngineNewWindowRequest& request)
{
    const WebRequest webRequest { urlText(request.requestedUrl()), "GET", {}, mainFrameURL() };
    const std::shared_ptr<bool> alive = alive_;
    if (request.isUserInitiated()) {
        const NavigationAction action { webRequest, mainFrame(), NavigationType::LinkClicked, std::nullopt };
        auto answer = std::make_shared<std::optional<NavigationPolicy>>();
        auto returned = std::make_shared<bool>(false);
        delegate_.decideNewWindow(*this, action, "", OnceReply<NavigationPolicy>(
            [answer, returned](NavigationPolicy policy) {
                if (!*returned)
                    *answer = policy;
            },
            NavigationPolicy::Ignore));
        *returned = true;
        if (!*alive || closed_ || *answer != NavigationPolicy::Use)
            return;
    }
    Page* opened = delegate_.createPageForScript(*this, webRequest);
    if (!*alive || closed_)
        return;
    auto* target = dynamic_cast<DesktopPage*>(opened);
    if (!target || target->isClosed() || &target->session_ != &session_)
        return;
    target->adoptWindow(request);
}

void DesktopPage::adoptWindow(QWebEngineNewWindowRequest& request)
{
    request.openIn(page_);
    // The adopted contents do not keep the page's request hook: without it
    // again, their requests would pass neither the delegate nor its headers.
    page_->setUrlRequestInterceptor(page_->findChild<PageInterceptor*>());
}

void DesktopPage::certificateError(const QWebEngineCertificateError& error)
{
    QWebEngineCertificateError decision = error;
    ServerTrustHandler* handler = session_.serverTrustHandler;
    if (!handler) {
        decision.rejectCertificate();
        return;
    }
    decision.defer();
    const ServerTrustChallenge challenge = desktop_web::challengeOf(error);
    handler->decideServerTrust(challenge, OnceReply<ServerTrustDecision>(
        [decision](ServerTrustDecision answer) mutable {
            if (answer == ServerTrustDecision::Trust)
                decision.acceptCertificate();
            else
                decision.rejectCertificate();
        },
        ServerTrustDecision::Refuse));
}

void DesktopPage::authenticationRequired(const QUrl& url, QAuthenticator* authenticator)
{
    AuthenticationChallenge challenge;
    challenge.identifier = session_.nextIdentifier();
    challenge.space.protocol = url.scheme().toStdString();
    challenge.space.host = url.host().toStdString();
    challenge.space.port = url.port(url.scheme() == "https" ? 443 : 80);
    challenge.space.realm = authenticator->realm().toStdString();
    // The engine does not tell the scheme the server asked for.
    challenge.space.method = AuthenticationMethod::Other;
    const std::string space = challenge.space.protocol + "://" + challenge.space.host + ":"
        + std::to_string(challenge.space.port) + "/" + challenge.space.realm;
    challenge.previousFailureCount = authenticationAnswers_[space];
    challenge.url = urlText(url);
    auto answer = std::make_shared<std::optional<AuthenticationAnswer>>();
    auto answered = std::make_shared<bool>(false);
    const std::shared_ptr<bool> alive = alive_;
    delegate_.didReceiveAuthenticationChallenge(*this, challenge, OnceReply<AuthenticationAnswer>(
        [answer, answered](AuthenticationAnswer given) {
            *answer = std::move(given);
            *answered = true;
        },
        AuthenticationAnswer::cancel()));
    if (!*alive)
        return;
    waitFor(answered);
    if (!*alive || closed_ || !*answer
        || (*answer)->disposition != AuthenticationAnswer::Disposition::UseCredential) {
        // The engine then shows the server's refusal; a cancelled log-in
        // ends the load instead.
        *authenticator = QAuthenticator();
        if (*alive && !closed_ && *answer && (*answer)->disposition == AuthenticationAnswer::Disposition::Cancel)
            cancelledAuthentication_ = challenge.url;
        return;
    }
    ++authenticationAnswers_[space];
    authenticator->setUser(QString::fromStdString((*answer)->user));
    authenticator->setPassword(QString::fromUtf8((*answer)->password.view().data(),
        static_cast<qsizetype>((*answer)->password.view().size())));
}

void DesktopPage::scriptAlert(const QString& message)
{
    auto answered = std::make_shared<bool>(false);
    const std::shared_ptr<bool> alive = alive_;
    delegate_.runScriptAlert(*this, mainFrame(), message.toStdString(), OnceReply<void>([answered] { *answered = true; }));
    if (*alive)
        waitFor(answered);
}

bool DesktopPage::scriptConfirm(const QString& message)
{
    auto answered = std::make_shared<bool>(false);
    auto confirmed = std::make_shared<bool>(false);
    const std::shared_ptr<bool> alive = alive_;
    delegate_.runScriptConfirm(*this, mainFrame(), message.toStdString(), OnceReply<bool>(
        [answered, confirmed](bool answer) {
            *confirmed = answer;
            *answered = true;
        },
        false));
    if (*alive)
        waitFor(answered);
    return *confirmed;
}

std::optional<std::string> DesktopPage::scriptPrompt(const QString& message, const QString& defaultValue)
{
    auto answered = std::make_shared<bool>(false);
    auto text = std::make_shared<std::optional<std::string>>();
    const std::shared_ptr<bool> alive = alive_;
    delegate_.runScriptPrompt(*this, mainFrame(), message.toStdString(), defaultValue.toStdString(),
        OnceReply<std::optional<std::string>>(
            [answered, text](std::optional<std::string> answer) {
                *text = std::move(answer);
                *answered = true;
            },
            std::nullopt));
    if (*alive)
        waitFor(answered);
    return *text;
}

QStringList DesktopPage::chooseFiles(FileSelection selection)
{
    auto answered = std::make_shared<bool>(false);
    auto files = std::make_shared<std::vector<std::string>>();
    const std::shared_ptr<bool> alive = alive_;
    delegate_.runOpenPanel(*this, selection, OnceReply<std::vector<std::string>>(
        [answered, files](std::vector<std::string> chosen) {
            *files = std::move(chosen);
            *answered = true;
        },
        std::vector<std::string>()));
    if (*alive)
        waitFor(answered);
    QStringList paths;
    for (const std::string& file : *files)
        paths.append(QString::fromStdString(file));
    if (selection == FileSelection::Single && paths.size() > 1)
        paths = paths.mid(0, 1);
    return paths;
}

void DesktopPage::waitFor(const std::shared_ptr<bool>& answered)
{
    const std::shared_ptr<bool> alive = alive_;
    // The page's script waits for the answer, as it does for the engine's
    // own dialogs: the event loop runs on meanwhile.
    while (!*answered && *alive && !closed_)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}
