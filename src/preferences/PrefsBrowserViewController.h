#pragma once

#include "preferences/PreferencesViewController.h"

namespace lorvane {

// The Browser pane: how links and scripts open new windows, the new
// windows' size and place, plug-ins, JavaScript, navigation and reload, and
// the user agents per environment of the exam clients.
//
// A new-window policy of "get generally blocked" disables its "block
// foreign" box. The environment pop-up (and the tab row under it) shows the
// user-agent controls of one environment; the fields of the other
// platforms' agents show fixed texts, the standard ones this program's own
// default user agent.
//
// Threads: main thread only.
class PrefsBrowserViewController final : public PreferencesViewController {
public:
    static constexpr std::string_view kUserAgentWinDesktopDefault
        = "Mozilla/5.0 (Windows NT 10.0; WOW64; rv:52.0) Gecko/20100101 Firefox/52.0";
    static constexpr std::string_view kUserAgentWinTouchDefault
        = "Mozilla/5.0 (Windows NT 10.0; WOW64; rv:52.0; Touch) Gecko/20100101 Firefox/52.0";
    static constexpr std::string_view kUserAgentWinTouchiPad
        = "Mozilla/5.0 (iPad; CPU OS 11_4_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/11.0 "
          "Mobile/15E148 Safari/604.1";
    static constexpr std::string_view kUserAgentiOSDefault
        = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.1.1 "
          "Safari/605.1.15";

    PrefsBrowserViewController();

    std::string title() const override { return "Browser"; }
    std::string identifier() const override { return "BrowserPane"; }
    std::string imageName() const override { return "BrowserIcon"; }
    void willBeDisplayed() override;

    void newBrowserWindowByLinkPolicyChanged();
    void newBrowserWindowByScriptPolicyChanged();
    void browserUserAgentEnvironmentChanged();

private:
    // Shows the controls of the tab `tab` of the user-agent tab view.
    void showUserAgentTab(int tab);
};

}
