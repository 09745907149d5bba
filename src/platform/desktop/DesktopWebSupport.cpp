#include "platform/desktop/DesktopWebSupport.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/QtStartup.h"

#include <QAction>
#include <QAuthenticator>
#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSslCertificate>
#include <QThread>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

namespace lorvane::desktop_web {

namespace {

// The scheme of the inspector's front end.
constexpr QLatin1StringView kInspectorScheme("devtools");
// The engine's PDF viewer: an extension of the engine's own, whose document
// loads its parts from the extension and the engine's shared resources.
constexpr QLatin1StringView kPdfViewerOrigin("chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai");
constexpr QLatin1StringView kEngineResources("chrome://resources/");

bool isRefused(std::string_view name)
{
    for (const char* refused : kRefusedEngineSwitches) {
        if (name == refused)
            return true;
    }
    return false;
}

// Answers every request for the program's schemes with a refusal: their
// links are the program's to follow, never the engine's to load.
class RefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// The inspector's front end, which goes nowhere else.
class InspectorPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return url.scheme() == kInspectorScheme; }
};

struct CodeKind {
    int code;
    LoadErrorKind kind;
};

// Chromium's network error codes the platform knows by kind.
constexpr CodeKind kCodeKinds[] = {
    { -3, LoadErrorKind::Cancelled }, // aborted: stopped or replaced
    { -20, LoadErrorKind::Cancelled }, // blocked by the program's request hook
    { -300, LoadErrorKind::BadURL },
    { -7, LoadErrorKind::TimedOut },
    { -118, LoadErrorKind::TimedOut },
    { -301, LoadErrorKind::UnsupportedURL },
    { -302, LoadErrorKind::UnsupportedURL },
    { -105, LoadErrorKind::HostNotFound },
    { -137, LoadErrorKind::HostNotFound },
    { -102, LoadErrorKind::CannotConnectToHost },
    { -104, LoadErrorKind::CannotConnectToHost },
    { -109, LoadErrorKind::CannotConnectToHost },
    { -100, LoadErrorKind::NetworkConnectionLost },
    { -101, LoadErrorKind::NetworkConnectionLost },
    { -103, LoadErrorKind::NetworkConnectionLost },
    { -324, LoadErrorKind::NetworkConnectionLost },
    { -310, LoadErrorKind::TooManyRedirects },
    { -106, LoadErrorKind::NotConnectedToInternet },
    { -107, LoadErrorKind::SecureConnectionFailed },
    { -113, LoadErrorKind::SecureConnectionFailed },
    { -150, LoadErrorKind::ServerCertificateUntrusted },
};

}

std::string urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded).toStdString();
}

bool isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void appendEngineSwitches(const EngineCommandLine& commandLine)
{
    QByteArray flags = qgetenv(kEngineFlagsVariable);
    for (const EngineCommandLine::Switch& item : commandLine.switches()) {
        QByteArray text = "--" + QByteArray::fromStdString(item.name);
        if (item.value)
            text += "=" + QByteArray::fromStdString(*item.value);
        if (isRefused(item.name)) {
            desktoplog::logUnsupportedOnce("engine switch " + item.name,
                "The web engine does not take " + text.toStdString()
                    + ": the program decides certificate errors, opens no debugging port and keeps web security on.");
            continue;
        }
        // The engine splits its switches at blanks: a value with one cannot
        // pass whole, and is left out rather than split into other switches.
        if (text.contains(' ')) {
            desktoplog::logUnsupportedOnce("engine switch " + item.name,
                "The web engine cannot take " + text.toStdString() + " (a value with a blank); it is left out.");
            continue;
        }
        if (!flags.isEmpty())
            flags += ' ';
        flags += text;
    }
    qputenv(kEngineFlagsVariable, flags);
}

void secureProfile(QWebEngineProfile& profile)
{
    QWebEngineSettings* settings = profile.settings();
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    auto* handler = new RefusingSchemeHandler(&profile);
    for (const char* name : kProgramSchemes) {
        if (QWebEngineUrlScheme::schemeByName(name).name().isEmpty())
            desktoplog::log(std::string("The web engine does not know the scheme ") + name
                + ": its links are refused by the engine itself");
        else
            profile.installUrlSchemeHandler(name, handler);
    }
}

void showContextMenu(QWebEngineView& view, QPoint position, bool withInspector,
    const std::function<std::vector<ContextMenuItem>(const std::vector<ContextMenuItem>& defaults)>& choose,
    std::function<void()> inspect)
{
    struct Entry {
        ContextMenuItem item;
        QAction* action;
    };
    std::unique_ptr<QMenu> standard(view.createStandardContextMenu());
    std::vector<Entry> entries;
    if (QWebEnginePage* page = view.page()) {
        for (QAction* action : standard->actions()) {
            if (action->isSeparator())
                continue;
            for (int value = 0; value < QWebEnginePage::WebActionCount; ++value) {
                const auto webAction = static_cast<QWebEnginePage::WebAction>(value);
                if (page->action(webAction) != action)
                    continue;
                // The engine's own inspector item would open a window of
                // its own: the program's inspector entry stands for it.
                if (webAction != QWebEnginePage::InspectElement)
                    entries.push_back({ { value + 1, action->text().toStdString() }, action });
                break;
            }
        }
    }
    if (withInspector)
        entries.push_back({ { kContextMenuTagInspectElement, "Inspect Element" }, nullptr });
    std::vector<ContextMenuItem> defaults;
    for (const Entry& entry : entries)
        defaults.push_back(entry.item);
    const QPointer<QWebEngineView> self(&view);
    const std::vector<ContextMenuItem> items = choose(defaults);
    if (!self)
        return;
    QMenu menu;
    for (const ContextMenuItem& item : items) {
        const auto found
            = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.item.tag == item.tag; });
        if (found == entries.end())
            continue;
        if (item.tag == kContextMenuTagInspectElement) {
            menu.addAction(QString::fromStdString(item.title), [self, inspect] {
                if (self)
                    inspect();
            });
        } else {
            found->action->setText(QString::fromStdString(item.title));
            menu.addAction(found->action);
        }
    }
    if (!menu.isEmpty())
        menu.exec(position);
}

void showInspector(QWebEnginePage& page, QWidget& over, QPointer<QWidget>& panel)
{
    QWidget* window = over.window();
    if (!panel) {
        // A panel over the lower part of the page's own window: the window
        // may be full screen and kept above every other, and a window of its
        // own would show behind it.
        auto* made = new QWidget(window);
        made->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(made);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* close = new QPushButton("Close Inspector", made);
        QObject::connect(close, &QPushButton::clicked, made, &QWidget::hide);
        layout->addWidget(close, 0, Qt::AlignRight);
        auto* view = new QWebEngineView(made);
        auto* inspector = new InspectorPage(page.profile(), view);
        view->setPage(inspector);
        layout->addWidget(view, 1);
        page.setDevToolsPage(inspector);
        QObject::connect(inspector, &QWebEnginePage::loadFinished, inspector, [](bool loaded) {
            if (loaded)
                desktoplog::log("The inspector shows the page's developer tools");
        });
        panel = made;
    }
    const QRect area = window->rect();
    const int height = std::max(200, area.height() * 2 / 5);
    panel->setGeometry(0, area.height() - height, area.width(), height);
    panel->show();
    panel->raise();
    page.triggerAction(QWebEnginePage::InspectElement);
}

bool isInspectorRequest(const QWebEngineUrlRequestInfo& info)
{
    return info.requestUrl().scheme() == kInspectorScheme && info.firstPartyUrl().scheme() == kInspectorScheme;
}

bool isPdfViewerRequest(const QWebEngineUrlRequestInfo& info)
{
    const auto fromViewer = [](const QUrl& url) {
        return url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) == kPdfViewerOrigin;
    };
    const QString url = info.requestUrl().toString();
    return fromViewer(info.firstPartyUrl()) && (fromViewer(info.requestUrl()) || url.startsWith(kEngineResources));
}

bool isPasteKey(const QEvent& event)
{
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride)
        return false;
    const auto& key = static_cast<const QKeyEvent&>(event);
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_V && (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier)))
        || (key.key() == Qt::Key_Insert && modifiers == Qt::ShiftModifier) || key.key() == Qt::Key_Paste;
}

bool pastesFromSession(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent&>(event).button() == Qt::MiddleButton;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // A drag from another program has no source in this one.
        return !static_cast<const QDropEvent&>(event).source();
    default:
        return false;
    }
}

LoadError loadErrorForEngineCode(int code, const std::string& failingURL)
{
    for (const CodeKind& known : kCodeKinds) {
        if (known.code == code)
            return LoadError::make(known.kind, failingURL);
    }
    // Chromium's certificate errors are -200 to -299.
    if (code <= -200 && code > -300)
        return LoadError::make(LoadErrorKind::ServerCertificateUntrusted, failingURL);
    LoadError error = LoadError::make(LoadErrorKind::Other, failingURL);
    error.domain = "org.chromium.net";
    error.code = code;
    return error;
}

ServerTrustChallenge challengeOf(const QWebEngineCertificateError& error)
{
    ServerTrustChallenge challenge;
    const QUrl url = error.url();
    challenge.host = url.host().toStdString();
    challenge.port = url.port(url.scheme() == "https" ? 443 : 80);
    for (const QSslCertificate& certificate : error.certificateChain()) {
        const QByteArray der = certificate.toDer();
        challenge.certificateChain.emplace_back(der.begin(), der.end());
    }
    challenge.trustedByEngine = false;
    return challenge;
}

void refuseProxyLogIns(QWebEnginePage& page)
{
    QObject::connect(&page, &QWebEnginePage::proxyAuthenticationRequired, &page,
        [](const QUrl& url, QAuthenticator* authenticator, const QString& proxyHost) {
            *authenticator = QAuthenticator();
            desktoplog::log("A proxy (" + proxyHost.toStdString() + ") asked for a log-in for " + urlText(url)
                + ": refused");
        });
}

}
