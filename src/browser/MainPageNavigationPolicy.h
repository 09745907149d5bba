#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// The checks every navigation of every frame of the exam's main page passes,
// as the other browser windows' navigations do, and those of its
// sub-resources:
// - a URL of a scheme no page opens (SchemeUse::Refused: local files, the
//   engine's own pages, other programs' schemes) and the engine's page for a
//   navigation it blocked are refused, in every frame and for every request;
// - the quit link (`quitURL`);
// - while the URL filter is on, the filter's verdict for navigations, and for
//   sub-resources as well while the content filter
//   (`URLFilterEnableContentFilter`) is on; the exam page service's own
//   WebSocket (ws://127.0.0.1, localhost or [::1] at `examPageServicePort`)
//   is the program's and always reachable; a shared or service worker,
//   whose WebSocket connections the engine cannot put to the filter, starts
//   only while the content filter is off;
// - a settings link ("qvt", "qvts") the filter lets through is the program's
//   to open.
// A sub-frame's document that reaches no server (one the engine makes itself:
// "data:", "about:srcdoc", "blob:", the engine's PDF viewer) is judged by
// the page that made it, which passed the filter, and is not put to the
// filter; what it then loads or navigates to is, as usual. The main frame's
// documents are always put to the filter.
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
        // A URL no page of the exam opens, whatever the filter says.
        Refused,
        // A settings link: the program opens it, the engine loads nothing.
        SettingsLink,
    };

    enum class Frame { Main, Sub };

    // Decides the navigation to `url` of the main frame or a sub-frame with
    // the settings as they are now. A quit link marks the session as quit
    // from the browser for the reason "Quit URL" (QVTSessionState) and posts
    // "requestQuitWPwdNotification" (with `quitURLConfirm`) or
    // "requestQuitNotification"; a URL the filter refuses is recorded as
    // blocked; every refusal is logged.
    static Decision decide(const std::string& url, Frame frame);
    // Decides a sub-resource request of the page: Allow, Refused or Blocked.
    static Decision decideResource(const std::string& url);
    // Decides the start of a shared or service worker from the script at
    // `url`, which decideResource allowed: Allow, or Blocked while the URL
    // filter and its content filter are on.
    static Decision decideWorker(const std::string& url);

    // Whether `url` names a document the engine makes itself, which reaches
    // no server ("about", "data", "blob").
    static bool reachesNoServer(std::string_view url);

    // Whether `url` is the quit link `quitURL`: both without leading and
    // trailing "/", compared exactly; an empty quit link matches nothing.
    static bool isQuitURL(std::string_view url, std::string_view quitURL);
    // Whether `url` is the exam page service's WebSocket on this machine:
    // ws or wss to 127.0.0.1, localhost or [::1] at `examPageServicePort`.
    // Any thread.
    static bool isExamPageService(const std::string& url);
};

}
