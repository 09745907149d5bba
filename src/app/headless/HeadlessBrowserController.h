#pragma once

#include "app/BrowserControllerServices.h"

#include <memory>
#include <string>
#include <vector>

namespace lorvane {

// The browser window manager until the real one is installed, and in tests:
// a main browser window the creator chooses (none at first; full-screen or
// not as set), a default web agent ("Mozilla/5.0 (X11; Linux x86_64)
// AppleWebKit/605.1.15 (KHTML, like Gecko)") from which the program's agent is
// built by appending " QVT", and every other call recorded by name in
// calls(), in order ("activateNextOpenWindow", "openMainBrowserWindow
// <url>", ...). The window manager's own behaviour is not simulated.
//
// Threads: main thread only.
class HeadlessBrowserController final : public BrowserControllerServices {
public:
    static constexpr const char* kDefaultWebAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

    WindowHandle mainBrowserWindow() const override { return mainBrowserWindow_; }
    void setMainBrowserWindow(WindowHandle window) { mainBrowserWindow_ = window; }
    bool mainBrowserWindowIsFullScreen() const override { return fullScreen_; }
    void setMainBrowserWindowIsFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }

    void openMainBrowserWindow(const std::optional<std::string>& startURL) override;
    void updateDownloadFailed() override;
    void closeAllBrowserWindows() override;
    void resetBrowser() override;
    void setPrivatePasteboardItems(const std::vector<PasteboardItem>& items) override;
    void browserWindowsChangeLevelAllowApps(bool allowApps) override;
    // None until a test gives one.
    std::shared_ptr<QVTDockItemMenu> openBrowserWindowsWebViewsMenu() const override { return menu_; }
    void setOpenBrowserWindowsWebViewsMenu(std::shared_ptr<QVTDockItemMenu> menu) { menu_ = std::move(menu); }
    void reloadCommand() override;
    void backToStartCommand() override;
    void activateNextOpenWindow() override;
    void activatePreviousOpenWindow() override;
    void openAndShowWebView(const std::string& url) override;
    // Records and logs the link; nothing is fetched.
    void openConfigFromQVTURL(const std::string& url) override;
    std::string activeBrowserWindowTitle() const override { return {}; }
    std::string placeholderTitleOrURLForActiveWebpage() const override { return {}; }
    void moveAllBrowserWindowsToScreen(const std::optional<Screen>& screen) override;
    void adjustMainBrowserWindow() override;
    void setReinforceKioskModeRequested(bool requested) override;
    std::string defaultWebViewUserAgentForURL(const std::string& url) override;
    void createQVTUserAgentFromDefaultAgent(const std::string& defaultAgent) override;
    void updateFilterRules() override;
    void updateIgnoreRuleList() override;

    const std::vector<std::string>& calls() const { return calls_; }
    void forgetCalls() { calls_.clear(); }

private:
    void record(std::string call);

    WindowHandle mainBrowserWindow_;
    bool fullScreen_ = false;
    std::shared_ptr<QVTDockItemMenu> menu_;
    std::vector<std::string> calls_;
};

}
