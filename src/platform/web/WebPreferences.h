#pragma once

namespace lorvane {

// What a page may do, set by the program for each page it opens
// (Page::setPreferences). Engines apply what they have; each field says where
// the engines of this platform differ.
//
// Value type.
struct WebPreferences {
    bool javaScriptEnabled = true;
    // Scripts may open windows without a user gesture (pop-up blocking off).
    bool javaScriptCanOpenWindowsAutomatically = false;
    // Plug-ins (the engine's built-in ones: nothing else loads on Linux).
    bool plugInsEnabled = false;
    // The built-in PDF viewer: without it, the page cannot show PDF
    // documents and a response of that type is one to download.
    bool pdfViewerEnabled = false;
    bool webGLEnabled = false;
    // Local storage, databases and the offline application cache.
    bool localStorageEnabled = false;
    // "Inspect Element" and the developer tools.
    bool developerExtrasEnabled = false;
    // Continuous spell checking of text fields; engines that check spelling
    // per session apply the last page's choice to every page.
    bool spellCheckingEnabled = false;

    bool operator==(const WebPreferences&) const = default;
};

}
