#include "app/headless/HeadlessBrowserController.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"

namespace lorvane {

void HeadlessBrowserController::record(std::string call)
{
    calls_.push_back(call);
}

void HeadlessBrowserController::openMainBrowserWindow(const std::optional<std::string>& startURL)
{
    record("openMainBrowserWindow " + startURL.value_or("(startURL)"));
}

void HeadlessBrowserController::updateDownloadFailed()
{
    record("updateDownloadFailed");
}

void HeadlessBrowserController::closeAllBrowserWindows()
{
    record("closeAllBrowserWindows");
}

void HeadlessBrowserController::resetBrowser()
{
    record("resetBrowser");
}

void HeadlessBrowserController::setPrivatePasteboardItems(const std::vector<PasteboardItem>& items)
{
    record("setPrivatePasteboardItems " + std::to_string(items.size()));
}

void HeadlessBrowserController::browserWindowsChangeLevelAllowApps(bool allowApps)
{
    record(std::string("browserWindowsChangeLevelAllowApps ") + (allowApps ? "true" : "false"));
}

void HeadlessBrowserController::reloadCommand()
{
    record("reloadCommand");
}

void HeadlessBrowserController::backToStartCommand()
{
    record("backToStartCommand");
}

void HeadlessBrowserController::activateNextOpenWindow()
{
    record("activateNextOpenWindow");
}

void HeadlessBrowserController::activatePreviousOpenWindow()
{
    record("activatePreviousOpenWindow");
}

void HeadlessBrowserController::openAndShowWebView(const std::string& url)
{
    record("openAndShowWebView " + url);
}

void HeadlessBrowserController::openConfigFromQVTURL(const std::string& url)
{
    record("openConfigFromQVTURL " + url);
    DDLogWarn("This stand-in of the browser fetches no settings: settings link %s not opened", url.c_str());
}

void HeadlessBrowserController::moveAllBrowserWindowsToScreen(const std::optional<Screen>& screen)
{
    record("moveAllBrowserWindowsToScreen " + (screen ? std::to_string(screen->displayId) : std::string("main")));
}

void HeadlessBrowserController::adjustMainBrowserWindow()
{
    record("adjustMainBrowserWindow");
}

void HeadlessBrowserController::setReinforceKioskModeRequested(bool requested)
{
    record(std::string("setReinforceKioskModeRequested ") + (requested ? "true" : "false"));
}

std::string HeadlessBrowserController::defaultWebViewUserAgentForURL(const std::string& url)
{
    record("defaultWebViewUserAgentForURL " + url);
    return kDefaultWebAgent;
}

void HeadlessBrowserController::createQVTUserAgentFromDefaultAgent(const std::string& defaultAgent)
{
    record("createQVTUserAgentFromDefaultAgent");
    MyGlobals::sharedMyGlobals().setDefaultUserAgent(defaultAgent + " QVT");
}

void HeadlessBrowserController::updateFilterRules()
{
    record("updateFilterRules");
}

void HeadlessBrowserController::updateIgnoreRuleList()
{
    record("updateIgnoreRuleList");
}

}
