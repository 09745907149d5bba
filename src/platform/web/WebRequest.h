#pragma once

#include "platform/web/HttpHeaders.h"

#include <string>

namespace lorvane {

// A request the engine is about to send or a navigation asks for: the
// stand-in for the platform's URL request.
//
// Value type; any thread.
struct WebRequest {
    // The absolute URL text, as the engine has it (hosts in A-labels).
    std::string url {};
    std::string method = "GET";
    // The fields the engine is about to send, where it tells them (it may add
    // more of its own, e.g. cookies).
    HttpHeaders headers {};
    // The URL of the document of the frame's top-level page the request
    // belongs to: the page of the main frame, or, for a window to be opened,
    // the page that opens it. Empty when the engine does not know it yet.
    std::string mainDocumentURL {};

    bool operator==(const WebRequest&) const = default;
};

}
