#pragma once

#include "platform/net/InterceptingProxy.h"
#include "platform/runtime/ForeignInputLog.h"

#include <string>

namespace lorvane {

// The URL filter as the program's loopback proxy applies it to every request
// of the web engines, before anything is sent: while the URL filter and its
// content filter (`URLFilterEnableContentFilter`) are on, a request, and the
// target of a redirect, pass only when the filter allows their URL, and a
// tunnel whose requests the proxy cannot read (https without interception)
// only to an origin on which some rule may allow a URL
// (QVTURLFilter::testOriginMayBeAllowed). The exam page service's WebSocket
// on this machine is the program's own and always passes. With either
// switch off everything passes: navigations are then decided by the
// engines' own hooks, which ask before they send.
//
// A refusal is recorded as blocked (QVTSessionState) and logged, its URL as
// an excerpt and only as a budget of such lines admits (ForeignInputLog): a
// page may ask for refused URLs as often and as long as it likes.
//
// Threads: any (the proxy's connection threads).
class URLFilterProxyPolicy final : public ProxyRequestPolicy {
public:
    bool allowsRequest(const std::string& url) override;
    bool allowsTunnel(const std::string& host, int port) override;

private:
    ForeignInputLog refusalLog_ { nullptr };
};

}
