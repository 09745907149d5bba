#pragma once

#include "platform/web/HttpHeaders.h"

#include <string>

namespace lorvane {

// A server's answer to a request, as far as the engine has received it (the
// header, before the body): the stand-in for the platform's URL response.
//
// Value type; any thread.
struct WebResponse {
    // The URL the response belongs to (after redirects).
    std::string url {};
    // The HTTP status; 0 for answers that are not HTTP ("data:", "file:").
    int statusCode = 0;
    // The MIME type without parameters, lower case, e.g. "text/html".
    std::string mimeType {};
    // The file name the engine proposes for saving the body: from the
    // response's Content-Disposition, the link's download attribute where the
    // engine honours it, or the URL's last path component.
    std::string suggestedFilename {};
    HttpHeaders headers {};
    // Whether the page could show a body of this MIME type itself, with its
    // current preferences (for "application/pdf": the PDF viewer's setting).
    bool canShowMIMEType = false;

    bool operator==(const WebResponse&) const = default;
};

}
