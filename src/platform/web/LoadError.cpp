#include "platform/web/LoadError.h"

#include <utility>

namespace lorvane {

namespace {

struct KindInfo {
    LoadErrorKind kind;
    std::string_view domain;
    int64_t code;
    std::string_view description;
};

constexpr KindInfo kKinds[] = {
    { LoadErrorKind::Cancelled, kURLErrorDomain, -999, "The load was cancelled." },
    { LoadErrorKind::BadURL, kURLErrorDomain, -1000, "The URL is not valid." },
    { LoadErrorKind::TimedOut, kURLErrorDomain, -1001, "The server did not answer in time." },
    { LoadErrorKind::UnsupportedURL, kURLErrorDomain, -1002, "The URL's scheme cannot be loaded." },
    { LoadErrorKind::HostNotFound, kURLErrorDomain, -1003,
        "A server with the specified host name could not be found." },
    { LoadErrorKind::CannotConnectToHost, kURLErrorDomain, -1004, "Could not connect to the server." },
    { LoadErrorKind::NetworkConnectionLost, kURLErrorDomain, -1005, "The network connection was lost." },
    { LoadErrorKind::TooManyRedirects, kURLErrorDomain, -1007, "The server redirected too many times." },
    { LoadErrorKind::NotConnectedToInternet, kURLErrorDomain, -1009, "The computer is not connected to the internet." },
    { LoadErrorKind::UserCancelledAuthentication, kURLErrorDomain, -1012, "The log-in was cancelled." },
    { LoadErrorKind::SecureConnectionFailed, kURLErrorDomain, -1200,
        "A secure connection to the server could not be made." },
    { LoadErrorKind::ServerCertificateUntrusted, kURLErrorDomain, -1202, "The server's certificate is not trusted." },
    { LoadErrorKind::CannotShowMIMEType, kWebKitErrorDomain, 100, "The content cannot be shown." },
    { LoadErrorKind::CannotShowURL, kWebKitErrorDomain, 101, "The URL cannot be shown." },
    { LoadErrorKind::FrameLoadInterrupted, kWebKitErrorDomain, 102, "The frame load was interrupted." },
    { LoadErrorKind::PlugInWillHandleLoad, kWebKitErrorDomain, 204, "A plug-in handles the load." },
};

}

LoadError LoadError::make(LoadErrorKind kind, std::string failingURL)
{
    for (const KindInfo& info : kKinds) {
        if (info.kind == kind)
            return { kind, std::string(info.domain), info.code, std::string(info.description), std::move(failingURL) };
    }
    return { LoadErrorKind::Other, "lorvane.web", 1, "The page could not be loaded.", std::move(failingURL) };
}

LoadErrorKind loadErrorKindFor(std::string_view domain, int64_t code)
{
    for (const KindInfo& info : kKinds) {
        if (info.domain == domain && info.code == code)
            return info.kind;
    }
    if (domain == kURLErrorDomain && (code == -1201 || (code >= -1206 && code <= -1203)))
        return LoadErrorKind::ServerCertificateUntrusted;
    return LoadErrorKind::Other;
}

}
