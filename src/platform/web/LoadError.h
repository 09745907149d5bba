#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lorvane {

// The error domains of load failures, named as the browser's error handling
// knows them: URL-loading errors and the engine's own.
inline constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view kWebKitErrorDomain = "WebKitErrorDomain";

// Why a load failed, whatever engine reported it. Each kind has one code of
// the domains above (in brackets), which is what the browser compares.
enum class LoadErrorKind {
    Cancelled, // -999: stopped by the program or replaced by another load
    BadURL, // -1000
    TimedOut, // -1001
    UnsupportedURL, // -1002: a scheme the engine does not load
    HostNotFound, // -1003
    CannotConnectToHost, // -1004
    NetworkConnectionLost, // -1005
    TooManyRedirects, // -1007
    NotConnectedToInternet, // -1009
    UserCancelledAuthentication, // -1012: a log-in was cancelled
    SecureConnectionFailed, // -1200: TLS failed before a certificate was judged
    ServerCertificateUntrusted, // -1202: the server's certificate was refused
    CannotShowMIMEType, // 100 (engine): the page cannot show the response
    CannotShowURL, // 101 (engine)
    FrameLoadInterrupted, // 102 (engine): a policy decision stopped the load (ignored, or made a download)
    PlugInWillHandleLoad, // 204 (engine): a plug-in shows the response itself
    Other, // any other code of any domain
};

// A load failure as the page delegate receives it.
//
// Value type.
struct LoadError {
    LoadErrorKind kind = LoadErrorKind::Other;
    std::string domain {};
    int64_t code = 0;
    // Shown to the user (the browser's "Error Loading Page" alert).
    std::string localizedDescription {};
    // The URL whose load failed.
    std::string failingURL {};

    // The error of that kind with its domain, code and a plain description.
    static LoadError make(LoadErrorKind kind, std::string failingURL);

    bool operator==(const LoadError&) const = default;
};

// The kind of an error of the domains above, e.g. (kURLErrorDomain, -999) =>
// Cancelled, (kWebKitErrorDomain, 102) => FrameLoadInterrupted; Other for any
// code or domain not listed. The certificate codes -1201 and -1203 to -1206
// count as ServerCertificateUntrusted.
LoadErrorKind loadErrorKindFor(std::string_view domain, int64_t code);

}
