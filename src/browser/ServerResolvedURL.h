#pragma once

#include "platform/core/URL.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// A URL as the engine sends it and a server serves it, which is what the URL
// filter matches, so that spelling a URL differently cannot pass a rule:
// - the host without its trailing dots ("evil.test." is the site
//   "evil.test" to the engine and to DNS); a host that is then empty or has
//   an empty label is no valid host;
// - the percent-decoded path with every "\" read as "/" and its dot segments
//   removed (RFC 3986, section 5.2.4): "/quiz/%2e%2e%2fadmin" is served as
//   "/admin" by a server that decodes and then resolves.
// Path parameters (";jsessionid=...") stay part of the path text; user
// information, port, query and fragment stay as written. IPv6 literals and
// URLs without an authority keep their host.
//
// Borrows `url`, which must outlive it. Any thread.
class ServerResolvedURL {
public:
    explicit ServerResolvedURL(const URL& url);

    // False when the host is not a valid host name even without its trailing
    // dots: the URL is then refused without matching.
    bool hasValidHost() const { return validHost_; }
    // The URL to match: the one given when a server resolves it as it is.
    const URL& url() const { return resolved_ ? *resolved_ : original_; }

    // RFC 3986, section 5.2.4. e.g. "/a/b/../c/./d" => "/a/c/d", "/a/.." => "/"
    static std::string removeDotSegments(std::string_view path);

private:
    const URL& original_;
    std::optional<URL> resolved_;
    bool validHost_ = true;
};

}
