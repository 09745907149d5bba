#include "platform/desktop/DesktopPageEngine.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopPage.h"
#include "platform/desktop/DesktopPageSession.h"
#include "platform/desktop/DesktopWebSupport.h"

#include <QDir>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

namespace lorvane {

namespace {

using desktop_web::urlText;

// The MIME type without parameters, in lower case.
std::string plainMimeType(const QString& mimeType)
{
    return mimeType.section(';', 0, 0).trimmed().toLower().toStdString();
}

// The name the engine proposes for a download. One it has no name for (a
// "data:" URL without a download attribute) it calls "qwe_download", with
// or without an extension: no page named it so, and the program's name for
// such a download is "download".
std::string suggestedName(const QString& engineName)
{
    static const QString kPlaceholder = QStringLiteral("qwe_download");
    if (engineName == kPlaceholder || engineName.startsWith(kPlaceholder + '.'))
        return "download" + engineName.mid(kPlaceholder.size()).toStdString();
    return engineName.toStdString();
}

// Whether a page that is not closed uses the session's profile.
bool profileInUse(const DesktopPageSession& session)
{
    return std::any_of(
        session.pages.begin(), session.pages.end(), [](const DesktopPage* page) { return !page->isClosed(); });
}

// The open page of an engine page, or null.
DesktopPage* pageOf(const DesktopPageSession& session, const QWebEnginePage* enginePage)
{
    for (DesktopPage* page : session.pages) {
        if (enginePage && page->enginePage() == enginePage && !page->isClosed())
            return page;
    }
    return nullptr;
}

const PageEngineCapabilities kCapabilities { .asynchronousPolicyDecisions = false,
    .decidesEveryResponse = false,
    .modalLoopsInSynchronousHooks = false,
    .navigationDownloadAttribute = false,
    .reportsCancelledAuthentication = false,
    .userAgentPerPage = false,
    .serverTrustForEveryConnection = false };

// Asks the page's delegate whether to download, and downloads into a folder
// of the session's own.
void downloadRequested(DesktopPageSession& session, QWebEngineDownloadRequest* download)
{
    DesktopPage* page = pageOf(session, download->page());
    if (!page) {
        download->cancel();
        return;
    }
    const QUrl url = download->url();
    const bool http = url.scheme() == "http" || url.scheme() == "https";
    // The engine downloads only successful answers of HTTP servers.
    WebResponse response { urlText(url), http ? 200 : 0, plainMimeType(download->mimeType()),
        suggestedName(download->suggestedFileName()), {}, false };
    auto decision = std::make_shared<std::optional<ResponseDecision>>();
    auto returned = std::make_shared<bool>(false);
    const std::weak_ptr<bool> engineAlive = session.alive;
    page->delegate().decideResponse(*page, page->mainFrame(), response, OnceReply<ResponseDecision>(
        [decision, returned](ResponseDecision answer) {
            if (!*returned)
                *decision = std::move(answer);
        },
        ResponseDecision::ignore()));
    *returned = true;
    if (!engineAlive.lock())
        return;
    if (!*decision || (*decision)->kind() != ResponseDecision::Kind::Download) {
        download->cancel();
        return;
    }
    std::unique_ptr<QTemporaryDir>& downloadFolder = session.downloadFolder;
    if (!downloadFolder) {
        downloadFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/lorvane-downloads-XXXXXX");
        if (!downloadFolder->isValid()) {
            downloadFolder.reset();
            download->cancel();
            DownloadResult result { response, LoadError::make(LoadErrorKind::Other, response.url), {} };
            QTimer::singleShot(0, [completion = (*decision)->downloadCompletion(), result] { completion(result); });
            return;
        }
    }
    // Each download in a folder of its own: two of one name never meet.
    const QString folder = downloadFolder->filePath(QString::number(download->id()));
    QDir().mkpath(folder);
    const QString name = download->suggestedFileName().isEmpty() ? QStringLiteral("download")
                                                                  : download->suggestedFileName();
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(name);
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download,
        [download, folder, response, completion = (*decision)->downloadCompletion()] {
            if (!download->isFinished())
                return;
            DownloadResult result { response, std::nullopt, {} };
            const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
            if (download->state() == QWebEngineDownloadRequest::DownloadCompleted)
                result.temporaryFile = path.toStdString();
            else
                result.error = LoadError::make(download->state() == QWebEngineDownloadRequest::DownloadCancelled
                        ? LoadErrorKind::Cancelled
                        : LoadErrorKind::NetworkConnectionLost,
                    response.url);
            completion(result);
            // What the completion did not move away goes.
            QDir(folder).removeRecursively();
        });
    download->accept();
}

}

DesktopPageEngine::DesktopPageEngine(DesktopHostResolver hostResolver)
    : hostResolver_(std::move(hostResolver))
    , session_(std::make_unique<DesktopPageSession>(
          [this](QWebEngineDownloadRequest* download) { downloadRequested(*session_, download); }))
{
}

DesktopPageEngine::~DesktopPageEngine() = default;

const PageEngineCapabilities& DesktopPageEngine::capabilities() const
{
    return kCapabilities;
}

std::unique_ptr<Page> DesktopPageEngine::createPage(PageDelegate& delegate, WindowHandle host)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    session_->deleteRetiredProfiles();
    QWidget* hostWidget = host ? hostResolver_(host) : nullptr;
    return std::make_unique<DesktopPage>(*session_, delegate, hostWidget);
}

std::string DesktopPageEngine::defaultUserAgent() const
{
    session_->profile();
    return session_->defaultUserAgent;
}

void DesktopPageEngine::resetSession(std::function<void()> completion)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (profileInUse(*session_)) {
        QWebEngineProfile& profile = session_->profile();
        profile.cookieStore()->deleteAllCookies();
        profile.clearHttpCache();
        profile.clearAllVisitedLinks();
    } else {
        // No page uses the session: the next page gets a new off-the-record
        // profile, empty from the start. Clearing the cache instead would
        // stall loads started while it runs, and Qt WebEngine 6.4 tells no
        // end of the clearing.
        session_->retireProfile();
    }
    QTimer::singleShot(0, [alive = std::weak_ptr<bool>(session_->alive), completion = std::move(completion)] {
        if (alive.lock() && completion)
            completion();
    });
}

void DesktopPageEngine::setServerTrustHandler(ServerTrustHandler* handler)
{
    session_->serverTrustHandler = handler;
}

void* DesktopPageEngine::viewForTesting(const Page& page)
{
    const auto* desktopPage = dynamic_cast<const DesktopPage*>(&page);
    return desktopPage ? static_cast<QWidget*>(desktopPage->view()) : nullptr;
}

}
