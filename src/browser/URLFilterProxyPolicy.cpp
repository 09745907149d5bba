#include "browser/URLFilterProxyPolicy.h"

#include "browser/MainPageNavigationPolicy.h"
#include "browser/QVTURLFilter.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/URL.h"

namespace lorvane {

namespace {

bool contentFilterOn()
{
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    return filter.enableURLFilter() && filter.enableContentFilter();
}

}

bool URLFilterProxyPolicy::allowsRequest(const std::string& url)
{
    if (!contentFilterOn() || MainPageNavigationPolicy::isExamPageService(url))
        return true;
    const std::optional<URL> parsed = URL::parse(url);
    if (parsed && QVTURLFilter::sharedQVTURLFilter().testURLAllowed(*parsed) == URLFilterVerdict::Allow)
        return true;
    if (std::optional<std::string> leftOut = refusalLog_.admit())
        DDLogWarn("URL filter: the program's proxy refused %s%s", ForeignInputLog::excerpt(url).c_str(), leftOut->c_str());
    QVTSessionState::recordBlockedURL(url);
    return false;
}

bool URLFilterProxyPolicy::allowsTunnel(const std::string& host, int port)
{
    if (!contentFilterOn())
        return true;
    const std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (MainPageNavigationPolicy::isExamPageService("ws://" + authority + "/"))
        return true;
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    for (const char* scheme : { "https", "wss", "ws" }) {
        if (filter.testOriginMayBeAllowed(scheme, host, port))
            return true;
    }
    if (std::optional<std::string> leftOut = refusalLog_.admit())
        DDLogWarn("URL filter: the program's proxy refused a connection to %s: no rule allows a URL there%s",
            ForeignInputLog::excerpt(authority).c_str(), leftOut->c_str());
    QVTSessionState::recordBlockedURL("https://" + authority + "/");
    return false;
}

}
