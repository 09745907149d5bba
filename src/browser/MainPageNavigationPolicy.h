#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// The checks every main-frame navigation of the exam's main page passes, as
// the other browser windows' navigations do: the quit link (`quitURL`) and,
// while the URL filter is on, the filter's verdict.
//
// Threads: main thread only.
class MainPageNavigationPolicy {
public:
    enum class Decision {
        Allow,
        // The quit link: the navigation stops and the program is asked to quit.
        Quit,
        // The URL filter refused the URL (or it is no URL while the filter is on).
        Blocked,
    };

    // Decides the navigation to `url` with the settings as they are now. A
    // quit link marks the session as quit from the browser for the reason
    // "Quit URL" (QVTSessionState) and posts "requestQuitWPwdNotification"
    // (with `quitURLConfirm`) or "requestQuitNotification"; a URL the filter
    // refuses is recorded as blocked.
    static Decision decide(const std::string& url);

    // Whether `url` is the quit link `quitURL`: both without leading and
    // trailing "/", compared exactly; an empty quit link matches nothing.
    static bool isQuitURL(std::string_view url, std::string_view quitURL);
};

}
