#pragma once

#include "platform/web/WebFrame.h"
#include "platform/web/WebRequest.h"

#include <optional>
#include <string>

namespace lorvane {

// What started a navigation.
enum class NavigationType {
    LinkClicked,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    // A script, a redirect, a sub-frame's first load, a load the program asked for.
    Other,
};

// The answer to a navigation or new-window decision. Use lets the engine go on
// (a new-window action then opens a window through
// PageDelegate::createPageForScript); Ignore drops the navigation without
// an error page and without any load event.
enum class NavigationPolicy { Use, Ignore };

// A navigation about to happen in a frame, or a link that asks for a new
// window: what the engine tells the navigation and new-window decisions.
//
// Value type.
struct NavigationAction {
    WebRequest request {};
    // The frame that navigates; for a new-window action, the frame whose link
    // asked for the window.
    WebFrame frame {};
    NavigationType type = NavigationType::Other;
    // The download attribute of the link the user activated, when it has one
    // (`<a download="notes.pdf">` => "notes.pdf"; an empty attribute => "").
    // Only where the engine reports it, see
    // PageEngineCapabilities::navigationDownloadAttribute.
    std::optional<std::string> downloadAttribute {};
};

}
