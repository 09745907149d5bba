#include "browser/MainPageNavigationPolicy.h"

#include "browser/QVTURLFilter.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/URL.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr std::string_view kQuitURLKey = "org_tarnwick_QVT_quitURL";
constexpr std::string_view kQuitURLConfirmKey = "org_tarnwick_QVT_quitURLConfirm";
constexpr std::string_view kRequestQuitNotification = "requestQuitNotification";
constexpr std::string_view kRequestQuitWithPasswordNotification = "requestQuitWPwdNotification";

std::string_view trimmedSlashes(std::string_view text)
{
    const size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

}

bool MainPageNavigationPolicy::isQuitURL(std::string_view url, std::string_view quitURL)
{
    const std::string_view quit = trimmedSlashes(quitURL);
    return !quit.empty() && trimmedSlashes(url) == quit;
}

MainPageNavigationPolicy::Decision MainPageNavigationPolicy::decide(const std::string& url)
{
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
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    if (!filter.enableURLFilter())
        return Decision::Allow;
    const std::optional<URL> parsed = URL::parse(url);
    if (parsed && filter.testURLAllowed(*parsed) == URLFilterVerdict::Allow)
        return Decision::Allow;
    DDLogWarn("URL filter: the exam page may not load %s", url.c_str());
    QVTSessionState::recordBlockedURL(url);
    return Decision::Blocked;
}

}
