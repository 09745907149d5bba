#include "platform/desktop/DesktopPageEngine.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopPage.h"
#include "platform/desktop/DesktopWebSupport.h"

#include <QDir>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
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

// Refuses the script of every worker that serves no page of its own (a
// service or shared worker): its requests would pass no page's request hook,
// so no delegate would see them or give them its headers. The pages' own
// requests are their pages' hooks'.
class WorkerRefusal final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const auto type = info.resourceType();
        if (type != QWebEngineUrlRequestInfo::ResourceTypeServiceWorker
            && type != QWebEngineUrlRequestInfo::ResourceTypeSharedWorker)
            return;
        desktoplog::logUnsupportedOnce("page engine workers",
            "The browser windows' pages start no service worker: its requests would pass no page's request hook ("
                + urlText(info.requestUrl()) + " refused)");
        info.block(true);
    }
};

}

QWebEngineProfile& DesktopPageEngine::State::profile()
{
    if (!profile_) {
        profile_ = std::make_unique<QWebEngineProfile>();
        LORVANE_ASSERT(profile_->isOffTheRecord());
        desktop_web::secureProfile(*profile_);
        profile_->setUrlRequestInterceptor(new WorkerRefusal(profile_.get()));
        defaultUserAgent = profile_->httpUserAgent().toStdString();
        QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, profile_.get(),
            [this](QWebEngineDownloadRequest* download) { downloadRequested(download); });
    }
    return *profile_;
}

bool DesktopPageEngine::State::profileInUse() const
{
    return std::any_of(pages.begin(), pages.end(), [](const DesktopPage* page) { return !page->isClosed(); });
}

void DesktopPageEngine::State::retireProfile()
{
    if (profile_)
        retiredProfiles.push_back(std::move(profile_));
    deleteRetiredProfiles();
}

void DesktopPageEngine::State::deleteRetiredProfiles()
{
    std::erase_if(closing, [](const QPointer<QObject>& doomed) { return doomed.isNull(); });
    if (closing.empty())
        retiredProfiles.clear();
}

DesktopPage* DesktopPageEngine::State::pageOf(const QWebEnginePage* enginePage) const
{
    for (DesktopPage* page : pages) {
        if (enginePage && page->enginePage() == enginePage && !page->isClosed())
            return page;
    }
    return nullptr;
}

void DesktopPageEngine::State::downloadRequested(QWebEngineDownloadRequest* download)
{
    DesktopPage* page = pageOf(download->page());
    if (!page) {
        download->cancel();
        return;
    }
    const QUrl url = download->url();
    const bool http = url.scheme() == "http" || url.scheme() == "https";
    // The engine downloads only successful answers of HTTP servers.
    WebResponse response { urlText(url), http ? 200 : 0, plainMimeType(download->mimeType()),
        download->suggestedFileName().toStdString(), {}, false };
    auto decision = std::make_shared<std::optional<ResponseDecision>>();
    auto returned = std::make_shared<bool>(false);
    const std::weak_ptr<bool> engineAlive = alive;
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

DesktopPageEngine::DesktopPageEngine(DesktopHostResolver hostResolver)
    : state_(std::make_unique<State>(std::move(hostResolver)))
{
}

DesktopPageEngine::~DesktopPageEngine()
{
    LORVANE_ASSERT(state_->pages.empty());
    *state_->alive = false;
    // The engine objects of closed pages go before their profile.
    for (const QPointer<QObject>& doomed : state_->closing)
        delete doomed.data();
    state_->retiredProfiles.clear();
    state_->profile_.reset();
}

const PageEngineCapabilities& DesktopPageEngine::capabilities() const
{
    return state_->capabilities;
}

std::unique_ptr<Page> DesktopPageEngine::createPage(PageDelegate& delegate, WindowHandle host)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    state_->deleteRetiredProfiles();
    QWidget* hostWidget = host ? state_->hostResolver(host) : nullptr;
    return std::make_unique<DesktopPage>(*state_, delegate, hostWidget);
}

std::string DesktopPageEngine::defaultUserAgent() const
{
    state_->profile();
    return state_->defaultUserAgent;
}

void DesktopPageEngine::resetSession(std::function<void()> completion)
{
    LORVANE_ASSERT(desktop_web::isMainThread());
    if (state_->profileInUse()) {
        QWebEngineProfile& profile = state_->profile();
        profile.cookieStore()->deleteAllCookies();
        profile.clearHttpCache();
        profile.clearAllVisitedLinks();
    } else {
        // No page uses the session: the next page gets a new off-the-record
        // profile, empty from the start. Clearing the cache instead would
        // stall loads started while it runs, and Qt WebEngine 6.4 tells no
        // end of the clearing.
        state_->retireProfile();
    }
    QTimer::singleShot(0, [alive = std::weak_ptr<bool>(state_->alive), completion = std::move(completion)] {
        if (alive.lock() && completion)
            completion();
    });
}

void DesktopPageEngine::setServerTrustHandler(ServerTrustHandler* handler)
{
    state_->serverTrustHandler = handler;
}

void* DesktopPageEngine::viewForTesting(const Page& page)
{
    const auto* desktopPage = dynamic_cast<const DesktopPage*>(&page);
    return desktopPage ? static_cast<QWidget*>(desktopPage->view()) : nullptr;
}

}
