#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// What the program's pages may do with a URL, by its scheme. Every engine of
// the program loads web documents itself; no URL of an exam page is ever
// handed to another program of the desktop.
enum class SchemeUse {
    // "http", "https" (and "ws", "wss" for a page's requests): loaded over
    // the network, where the URL filter decides.
    Web,
    // "about", "data", "blob": documents the engine makes itself.
    EngineDocument,
    // "qvt", "qvts": the program's settings links, which the program opens
    // (never the engine, never another program).
    SettingsLink,
    // Every other scheme: local files ("file"), the engine's own pages
    // ("chrome", "devtools", "view-source", ...), scripts as URLs, and
    // whatever another program of the desktop would open ("foo", "mailto").
    Refused,
};

// The use of the URL's scheme (case-insensitive); Refused for a text without
// a scheme.
SchemeUse schemeUse(std::string_view url);

// The URL's scheme in lower case, or "" when the text has none.
std::string schemeOf(std::string_view url);

// The engine's page for a navigation it blocked itself ("about:blank#blocked"):
// never an exam page's document.
bool isBlockedNavigationPage(std::string_view url);

}
