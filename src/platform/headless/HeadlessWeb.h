#pragma once

#include "platform/core/Data.h"
#include "platform/web/AuthenticationChallenge.h"
#include "platform/web/HttpHeaders.h"
#include "platform/web/LoadError.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A log-in a resource of the HeadlessWeb asks for.
struct HeadlessLogin {
    AuthenticationMethod method = AuthenticationMethod::HTTPBasic;
    std::string realm {};
    // The credential the server accepts.
    std::string user {};
    std::string password {};
};

// What the HeadlessWeb's server answers for one URL.
struct HeadlessResource {
    int statusCode = 200;
    std::string mimeType = "text/html";
    HttpHeaders headers {};
    // Empty: the URL's last path component, or "download" when it has none.
    std::string suggestedFilename {};
    // The document's title ("" for none).
    std::string title {};
    // What a download of the resource writes.
    std::string body {};
    // Documents of the sub-frames the document loads, in order.
    std::vector<std::string> frames {};
    // Resources the document embeds (images, scripts), in order.
    std::vector<std::string> resources {};
    // Scripts of the shared or service workers the document starts, in order.
    std::vector<std::string> workers {};
    // A server redirect (status 302) to this URL instead of an answer.
    std::optional<std::string> redirectTo {};
    std::optional<HeadlessLogin> login {};
    // The load fails before any answer (a host not found, a refused
    // connection).
    std::optional<LoadErrorKind> failure {};
    // The document's load fails after it was committed.
    std::optional<LoadErrorKind> failureAfterCommit {};
    // A download of the resource fails.
    std::optional<LoadErrorKind> downloadFailure {};
};

// The certificate chain an https host presents.
struct HeadlessCertificate {
    // DER certificates, the host's own first.
    std::vector<Data> chain {};
    // Whether an engine's own verification accepts it (the system's anchors).
    bool trustedBySystem = true;
};

// The simulated network both headless engines load from: a table of answers
// by URL, and the certificates of https hosts. A URL nobody served fails with
// LoadErrorKind::HostNotFound; "about:blank" is always an empty document.
//
//     machine.web().serve("https://exam.test/", { .title = "Exam", .frames = { "https://exam.test/a" } });
//
// Threads: main thread only.
class HeadlessWeb {
public:
    HeadlessWeb();

    void serve(const std::string& url, HeadlessResource resource);
    // The answer for the URL (its fragment left out), or null.
    const HeadlessResource* find(std::string_view url) const;
    // The file name a download of `url` proposes when the resource names none,
    // e.g. "https://h.test/a/notes.pdf?x=1" => "notes.pdf", "https://h.test/" and "data:..." => "download".
    static std::string defaultFilename(std::string_view url);

    void setCertificate(const std::string& host, HeadlessCertificate certificate);
    // At first every host presents an empty chain the system trusts.
    HeadlessCertificate certificate(std::string_view host) const;

private:
    std::map<std::string, HeadlessResource, std::less<>> resources_;
    std::map<std::string, HeadlessCertificate, std::less<>> certificates_;
};

}
