#include "platform/desktop/DesktopPageSession.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopWebSupport.h"

#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace lorvane {

namespace {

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
                + desktop_web::urlText(info.requestUrl()) + " refused)");
        info.block(true);
    }
};

}

DesktopPageSession::DesktopPageSession(std::function<void(QWebEngineDownloadRequest*)> downloads)
    : downloads(std::move(downloads))
{
}

DesktopPageSession::~DesktopPageSession()
{
    LORVANE_ASSERT(pages.empty());
    *alive = false;
    // The engine objects of closed pages go before their profile.
    for (const QPointer<QObject>& doomed : closing)
        delete doomed.data();
    retiredProfiles.clear();
    profile_.reset();
}

QWebEngineProfile& DesktopPageSession::profile()
{
    if (!profile_) {
        profile_ = std::make_unique<QWebEngineProfile>();
        LORVANE_ASSERT(profile_->isOffTheRecord());
        desktop_web::secureProfile(*profile_);
        profile_->setUrlRequestInterceptor(new WorkerRefusal(profile_.get()));
        defaultUserAgent = profile_->httpUserAgent().toStdString();
        QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, profile_.get(),
            [this](QWebEngineDownloadRequest* download) { downloads(download); });
    }
    return *profile_;
}

void DesktopPageSession::retireProfile()
{
    if (profile_)
        retiredProfiles.push_back(std::move(profile_));
    deleteRetiredProfiles();
}

void DesktopPageSession::deleteRetiredProfiles()
{
    std::erase_if(closing, [](const QPointer<QObject>& doomed) { return doomed.isNull(); });
    if (closing.empty())
        retiredProfiles.clear();
}

}
