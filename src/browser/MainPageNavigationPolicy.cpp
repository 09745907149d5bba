#include "browser/MainPageNavigationPolicy.h"

#include "browser/QVTURLFilter.h"
#include "browser/URLSchemes.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/URL.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr std::string_view kQuitURLKey = "org_tarnwick_QVT_quitURL";
constexpr std::string_view kQuitURLConfirmKey = "org_tarnwick_QVT_quitURLConfirm";
constexpr std::string_view kExamPageServicePortKey = "org_tarnwick_QVT_examPageServicePort";
constexpr std::string_view kRequestQuitNotification = "requestQuitNotification";
constexpr std::string_view kRequestQuitWithPasswordNotification = "requestQuitWPwdNotification";
// The exam page service's port when the setting names none.
constexpr int64_t kDefaultExamPageServicePort = 8706;

std::string_view trimmedSlashes(std::string_view text)
{
    const size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// A URL no page of the exam opens, whatever the filter says.
bool refused(const std::string& url)
{
    if (schemeUse(url) != SchemeUse::Refused && !isBlockedNavigationPage(url))
        return false;
    DDLogWarn("The exam page may not open %s: no page of the exam opens such a URL", url.c_str());
    return true;
}

// The URL filter's verdict allows the URL; a refusal is logged and recorded.
bool filterAllows(const std::string& url)
{
    const std::optional<URL> parsed = URL::parse(url);
    if (parsed && QVTURLFilter::sharedQVTURLFilter().testURLAllowed(*parsed) == URLFilterVerdict::Allow)
        return true;
    DDLogWarn("URL filter: the exam page may not load %s", url.c_str());
    QVTSessionState::recordBlockedURL(url);
    return false;
}

}

bool MainPageNavigationPolicy::isExamPageService(const std::string& url)
{
    const std::optional<URL> parsed = URL::parse(url);
    if (!parsed || (parsed->scheme() != "ws" && parsed->scheme() != "wss"))
        return false;
    const std::string host = parsed->host().value_or("");
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != "::1")
        return false;
    int64_t port = QVTEncryptedUserDefaults::standardUserDefaults().secureIntegerForKey(kExamPageServicePortKey);
    if (port < 1 || port > 65535)
        port = kDefaultExamPageServicePort;
    return parsed->port() && static_cast<int64_t>(*parsed->port()) == port;
}

bool MainPageNavigationPolicy::isQuitURL(std::string_view url, std::string_view quitURL)
{
    const std::string_view quit = trimmedSlashes(quitURL);
    return !quit.empty() && trimmedSlashes(url) == quit;
}

bool MainPageNavigationPolicy::reachesNoServer(std::string_view url)
{
    return schemeUse(url) == SchemeUse::EngineDocument;
}

MainPageNavigationPolicy::Decision MainPageNavigationPolicy::decide(const std::string& url, Frame frame)
{
    if (refused(url))
        return Decision::Refused;
    if (frame == Frame::Sub && reachesNoServer(url))
        return Decision::Allow;
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    if (isQuitURL(url, store.secureStringForKey(kQuitURLKey).value_or(""))) {
        DDLogInfo("The exam page followed the quit link");
        QVTSessionState::setExitQVTFromBrowser(true);
        QVTSessionState::setClosingReason("Quit URL");
        NotificationCenter::defaultCenter().post(store.secureBoolForKey(kQuitURLConfirmKey)
                ? kRequestQuitWithPasswordNotification
                : kRequestQuitNotification);
        return Decision::Quit;
    }
    if (QVTURLFilter::sharedQVTURLFilter().enableURLFilter() && !filterAllows(url))
        return Decision::Blocked;
    return schemeUse(url) == SchemeUse::SettingsLink ? Decision::SettingsLink : Decision::Allow;
}

MainPageNavigationPolicy::Decision MainPageNavigationPolicy::decideResource(const std::string& url)
{
    if (refused(url))
        return Decision::Refused;
    if (reachesNoServer(url) || isExamPageService(url))
        return Decision::Allow;
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    if (filter.enableURLFilter() && filter.enableContentFilter() && !filterAllows(url))
        return Decision::Blocked;
    return Decision::Allow;
}

MainPageNavigationPolicy::Decision MainPageNavigationPolicy::decideWorker(const std::string& url)
{
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    if (!filter.enableURLFilter() || !filter.enableContentFilter())
        return Decision::Allow;
    DDLogWarn("URL filter: the exam page may not start the worker %s: the content filter cannot see its connections",
        url.c_str());
    return Decision::Blocked;
}

}
