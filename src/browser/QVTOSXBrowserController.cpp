#include "browser/QVTOSXBrowserController.h"

#include "app/HUDController.h"
#include "app/QVTController.h"
#include "app/QVTDockItemMenu.h"
#include "browser/CEFBrowser.h"
#include "browser/PageLogIn.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTBrowserWindow.h"
#include "browser/QVTBrowserWindowController.h"
#include "browser/QVTWebView.h"
#include "browser/QVTURLFilter.h"
#include "logging/core/Log.h"
#include "platform/core/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WindowSystem.h"
#include "platform/web/MainEngine.h"
#include "platform/web/PageEngine.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <algorithm>
#include <utility>

namespace lorvane {

namespace {

constexpr std::string_view kStartURLKey = "org_tarnwick_QVT_startURL";
constexpr std::string_view kBrowserViewModeKey = "org_tarnwick_QVT_browserViewMode";
constexpr std::string_view kBlockWindowCaptureEnforcedKey = "org_tarnwick_QVT_blockWindowCaptureEnforced";
constexpr std::string_view kElevateWindowLevelsKey = "org_tarnwick_elevateWindowLevels";
constexpr std::string_view kAllowSpellCheckKey = "org_tarnwick_QVT_allowSpellCheck";
constexpr std::string_view kShowTaskBarKey = "org_tarnwick_QVT_showTaskBar";
constexpr std::string_view kMainBrowserWindowWidthKey = "org_tarnwick_QVT_mainBrowserWindowWidth";
constexpr std::string_view kMainBrowserWindowHeightKey = "org_tarnwick_QVT_mainBrowserWindowHeight";
constexpr std::string_view kMainBrowserWindowPositioningKey = "org_tarnwick_QVT_mainBrowserWindowPositioning";
constexpr std::string_view kTaskBarHeightKey = "org_tarnwick_QVT_taskBarHeight";
constexpr std::string_view kAllowSwitchToApplicationsKey = "org_tarnwick_QVT_allowSwitchToApplications";
constexpr std::string_view kBrowserWindowAllowReloadKey = "org_tarnwick_QVT_browserWindowAllowReload";
constexpr std::string_view kNewBrowserWindowAllowReloadKey = "org_tarnwick_QVT_newBrowserWindowAllowReload";
constexpr std::string_view kRestartExamUseStartURLKey = "org_tarnwick_QVT_restartExamUseStartURL";
constexpr std::string_view kRestartExamURLKey = "org_tarnwick_QVT_restartExamURL";
constexpr std::string_view kExamSessionClearCookiesOnStartKey = "org_tarnwick_QVT_examSessionClearCookiesOnStart";
constexpr std::string_view kBrowserWindowShowURLKey = "org_tarnwick_QVT_browserWindowShowURL";
constexpr std::string_view kAllowDownUploadsKey = "org_tarnwick_QVT_allowDownUploads";
constexpr std::string_view kEnablePrivateClipboardKey = "org_tarnwick_QVT_enablePrivateClipboard";
constexpr std::string_view kEnablePrivateClipboardMacEnforceKey = "org_tarnwick_QVT_enablePrivateClipboardMacEnforce";
constexpr std::string_view kNewBrowserWindowShowURLKey = "org_tarnwick_QVT_newBrowserWindowShowURL";

constexpr std::string_view kMainBrowserWindowTitle = "Main Browser Window";
constexpr std::string_view kExamIcon = "ExamIcon";
constexpr std::string_view kBrowserIcon = "BrowserIcon";
constexpr double kDefaultTaskBarHeight = 40;
// The side of a window entry's image in the open-windows menu.
constexpr double kMenuImageSide = 16;
constexpr auto kUpdateProgressInterval = std::chrono::milliseconds(500);

QVTEncryptedUserDefaults& settingsStore()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

// Whether the URL filter judges every request, not only navigations.
bool contentFilterOn()
{
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    return filter.enableURLFilter() && filter.enableContentFilter();
}

}

QVTOSXBrowserController::QVTOSXBrowserController(QVTController& qvtController, WebPlatform web, MediaAccess& mediaAccess)
    : qvtController_(qvtController)
    , web_(web)
    , mediaAccess_(mediaAccess)
    , runtime_(qvtController.platform().runtime)
    , browserController_(std::make_unique<QVTBrowserController>())
    , mainPageLogIn_(std::make_unique<PageLogIn>(*this, nullptr))
    , dockMenu_(std::make_shared<QVTDockItemMenu>(std::string(), qvtController.platform().windowSystem))
{
    browserController_->setDelegate(this);
    browserController_->conditionallyInitCustomHTTPProtocol();
    rebuildMenu();
    web_.pageEngine.resetSession([] { DDLogInfo("Cookies, caches and credential stores were reset"); });
}

QVTOSXBrowserController::~QVTOSXBrowserController()
{
    *alive_ = false;
    // The pasteboard outlives this object: it hands it no more copies.
    if (privateClipboard_)
        qvtController_.platform().pasteboard.setShared();
}

std::optional<Data> QVTOSXBrowserController::browserExamKey()
{
    return browserController_->browserExamKey();
}

std::optional<Data> QVTOSXBrowserController::configKey()
{
    return browserController_->configKey();
}

std::optional<Screen> QVTOSXBrowserController::mainScreen() const
{
    if (std::optional<Screen> screen = qvtController_.mainScreen())
        return screen;
    // Until the display rules choose one: the screen with the menu bar.
    const std::vector<Screen> screens = qvtController_.platform().displays.screens();
    return screens.empty() ? std::nullopt : std::optional<Screen>(screens.front());
}

WindowHandle QVTOSXBrowserController::mainBrowserWindow() const
{
    const Window* window = mainWindow();
    return window ? window->handle() : WindowHandle();
}

Window* QVTOSXBrowserController::mainWindow() const
{
    return mainBrowserWindowDocument_ ? &mainBrowserWindowDocument_->window() : nullptr;
}

QVTBrowserWindowDocument* QVTOSXBrowserController::documentForWindow(const Window& window)
{
    Entry* entry = entryForWindow(&window);
    return entry ? entry->document.get() : nullptr;
}

std::vector<Window*> QVTOSXBrowserController::openBrowserWindows() const
{
    std::vector<Window*> windows;
    for (const Entry& entry : openBrowserWindowsWebViews_)
        windows.push_back(&entry.document->window());
    return windows;
}

std::optional<EngineBrowser> QVTOSXBrowserController::mainEngineBrowser() const
{
    return cefBrowser_ ? cefBrowser_->browser() : std::nullopt;
}

// Opening windows.

void QVTOSXBrowserController::openMainBrowserWindow(const std::optional<std::string>& startURL)
{
    QVTEncryptedUserDefaults& store = settingsStore();
    const std::string startURLSetting = store.secureStringForKey(kStartURLKey).value_or("");
    const std::string url = startURL.value_or(startURLSetting);
    // The filter always lets the exam's own start through: a launch link's
    // assessment URL is no setting its rules know of.
    QVTURLFilter::sharedQVTURLFilter().setExamStartURL(
        url != startURLSetting ? std::optional<std::string>(url) : std::nullopt);

    qvtController_.conditionallyLockExam();
    mainBrowserWindowIsFullScreen_ = store.secureIntegerForKey(kBrowserViewModeKey) == 1;
    // The window controller takes the window being opened for the main one.
    mainBrowserWindowDocument_ = nullptr;
    QVTBrowserWindowDocument& document = openBrowserWindowDocument();
    mainBrowserWindowDocument_ = &document;
    Window& window = document.window();
    window.setSharingType(store.secureBoolForKey(kBlockWindowCaptureEnforcedKey) ? WindowSharingType::None
                                                                                   : WindowSharingType::ReadOnly);
    setCalculatedFrameOnScreen(window, mainScreen());
    if (store.secureBoolForKey(kElevateWindowLevelsKey) && !qvtController_.isAACEnabled())
        window.setLevelExact(kElevatedLevel);
    qvtController_.platform().application.activateIgnoringOtherApps();
    document.browserWindowController().bindCloseButtonToAllowQuit();
    addBrowserWindow(document, std::string(kMainBrowserWindowTitle));
    window.makeKeyAndOrderFront();
    document.browserWindowController().windowDidBecomeMain();

    if (qvtController_.updateAvailable()) {
        qvtController_.hudController().showHUDProgressIndicator();
        updateTextField_ = &window.contentView().addSubview(
            std::make_unique<TextField>("updateTextField", Rect(30, 30, 500, 35)));
        updateDownloadProgress();
        updateTimer_ = runtime_.scheduleMainTimer(kUpdateProgressInterval, kUpdateProgressInterval,
            RunLoopMode::Default, [this, alive = alive_] {
                if (*alive)
                    updateDownloadProgress();
            });
        mainPageAfterUpdateURL_ = url;
        return;
    }
    startMainPage(url);
}

void QVTOSXBrowserController::startMainPage(const std::string& url)
{
    const std::string startURLSetting = settingsStore().secureStringForKey(kStartURLKey).value_or("");
    qvtController_.coverScreens();
    startPrivateClipboard();
    // A launch link's assessment URL differs from the start URL: the exam starts from the link.
    qvtController_.setStartingAsExam(url != startURLSetting);
    qvtController_.additionalScreenConnected();
    runtime_.mainQueue().async([this, alive = alive_, url] {
        if (*alive)
            launchCEFBrowserWithURL(url);
    });
}

void QVTOSXBrowserController::updateDownloadFailed()
{
    if (!updateTimer_ || !mainPageAfterUpdateURL_)
        return;
    DDLogInfo("The update's download failed: the exam page opens as without an update");
    updateTimer_.reset();
    if (updateTextField_) {
        (void)updateTextField_->removeFromSuperview();
        updateTextField_ = nullptr;
    }
    qvtController_.hudController().hideHUDProgressIndicator();
    const std::string url = *std::exchange(mainPageAfterUpdateURL_, std::nullopt);
    startMainPage(url);
}

void QVTOSXBrowserController::launchCEFBrowserWithURL(const std::string& url)
{
    Window* window = mainWindow();
    if (!window) {
        DDLogError("The exam page was not started: the main browser window closed before");
        return;
    }
    std::string problem;
    if (url.empty() || !URL::parse(url)) {
        problem = url.empty() ? "No start URL is set." : "The start URL \"" + url + "\" is not a URL.";
    } else if (browserController_->customURLProtocolUnavailable()) {
        // Never the system's trust where the settings name the certificates to trust.
        problem = "The exam's settings pin or embed certificates, but the program's proxy that checks the exam's "
                  "servers against them could not start.";
    } else if (contentFilterOn() && !web_.mainEngine.capabilities().judgesRequestsBeforeSending) {
        // The engine would send a request its server redirects before the
        // filter heard of the redirect's target.
        problem = "The exam's settings filter every request of the exam page, but the program's proxy that judges "
                  "each request and redirect before it is sent could not start.";
    } else {
        // The engine may still be closing the browser of an earlier session with its client.
        std::erase_if(retiredBrowsers_, [](const std::unique_ptr<CEFBrowser>& retired) { return !retired->browser(); });
        if (cefBrowser_)
            retiredBrowsers_.push_back(std::move(cefBrowser_));
        cefBrowser_ = std::make_unique<CEFBrowser>(web_.mainEngine, runtime_, mediaAccess_, mainPageNeighbours());
        Error error;
        if (cefBrowser_->launchURL(window->handle(), window->contentRect().size, url, &error))
            return;
        problem = "The browser engine could not show the exam page: " + error.localizedDescription;
    }
    DDLogError("The exam page cannot be shown: %s", problem.c_str());
    Alert alert = qvtController_.newAlert();
    alert.messageText = "The exam page cannot be shown";
    alert.informativeText = problem;
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    qvtController_.runModalAlert(alert, window->handle(), [](ModalResponse) { });
}

ClientHandler::Neighbours QVTOSXBrowserController::mainPageNeighbours()
{
    ClientHandler::Neighbours neighbours;
    neighbours.browserController = [this] { return browserController_.get(); };
    neighbours.privateClipboardText = [this]() -> std::optional<std::string> {
        for (const PasteboardItem& item : privatePasteboardItems_) {
            for (const auto& [type, bytes] : item.representations) {
                if (type == kPasteboardTypeString)
                    return std::string(bytes.begin(), bytes.end());
            }
        }
        return std::nullopt;
    };
    // Opened on a later turn: the engine is inside its navigation hook.
    neighbours.openSettingsLink = [this](const std::string& url) {
        runtime_.mainQueue().async([this, alive = alive_, url] {
            if (*alive)
                openConfigFromQVTURL(url);
        });
    };
    neighbours.chooseFiles = [this](FileSelection selection, OnceReply<std::vector<std::string>> reply) {
        Window* window = mainWindow();
        if (!window)
            return;
        if (!settingsStore().secureBoolForKey(kAllowDownUploadsKey)) {
            DDLogWarn("The exam page's file control gets no file: uploads are not allowed");
            return;
        }
        QVTBrowserWindow::chooseFilesToUpload(*this, *window, selection, alive_, std::move(reply));
    };
    neighbours.authenticate = [this](const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply) {
        // Without the main window the dropped reply cancels the log-in.
        if (Window* window = mainWindow())
            mainPageLogIn_->ask(window->handle(), challenge, std::move(reply));
    };
    neighbours.runScriptAlert = [this](const std::string& pageTitle, const std::string& message, OnceReply<void> reply) {
        if (Window* window = mainWindow())
            QVTBrowserWindow::runScriptAlert(*this, *window, pageTitle, message, std::move(reply));
    };
    neighbours.runScriptConfirm
        = [this](const std::string& pageTitle, const std::string& message, OnceReply<bool> reply) {
              if (Window* window = mainWindow())
                  QVTBrowserWindow::runScriptConfirm(*this, *window, pageTitle, message, std::move(reply));
          };
    return neighbours;
}

void QVTOSXBrowserController::startPrivateClipboard()
{
    privatePasteboardItems_.clear();
    QVTEncryptedUserDefaults& store = settingsStore();
    Pasteboard& pasteboard = qvtController_.platform().pasteboard;
    privateClipboard_ = store.secureBoolForKey(kEnablePrivateClipboardKey)
        || store.secureBoolForKey(kEnablePrivateClipboardMacEnforceKey);
    if (!privateClipboard_) {
        pasteboard.setShared();
        return;
    }
    DDLogInfo("The exam's clipboard is private: nothing copied in it reaches other programs");
    pasteboard.setPrivate([this](const std::string& text) {
        PasteboardItem item;
        item.representations.emplace_back(std::string(kPasteboardTypeString), Data(text.begin(), text.end()));
        privatePasteboardItems_ = { std::move(item) };
    });
}

void QVTOSXBrowserController::endPrivateClipboard()
{
    privatePasteboardItems_.clear();
    if (!privateClipboard_)
        return;
    privateClipboard_ = false;
    qvtController_.platform().pasteboard.setShared();
}

void QVTOSXBrowserController::updateDownloadProgress()
{
    if (updateTextField_)
        updateTextField_->setStringValue("Download Percentage: " + qvtController_.downloadPercentage() + " %");
}

QVTBrowserWindowDocument& QVTOSXBrowserController::openBrowserWindowDocument(bool withWebView)
{
    const bool fullScreen = !mainBrowserWindowDocument_ && mainBrowserWindowIsFullScreen_ && !withWebView;
    std::unique_ptr<Window> window = qvtController_.platform().windowSystem.createWindow(
        { "QVTBrowserWindow", {}, fullScreen ? WindowStyle::Borderless : WindowStyle::Titled, {} });
    auto document = std::make_unique<QVTBrowserWindowDocument>(std::move(window), *this);
    QVTBrowserWindowDocument& opened = *document;
    openBrowserWindowsWebViews_.push_back({ {}, std::move(document) });
    opened.makeWindowControllers();
    opened.window().setCollectionBehavior(kBrowserWindowCollectionBehavior);
    allowSpellCheck_ = settingsStore().secureBoolForKey(kAllowSpellCheckKey);
    if (withWebView) {
        opened.setBrowserWindow(std::make_unique<QVTBrowserWindow>(opened.window(), *this, web_.pageEngine));
        setCustomWebPreferencesForWebView(opened.browserWindow()->webView());
    }
    return opened;
}

void QVTOSXBrowserController::setCustomWebPreferencesForWebView(QVTWebView& webView)
{
    webView.page().setCustomUserAgent(QVTBrowserController::customUserAgent());
    webView.page().setPreferences(QVTWebView::webPreferencesFromSettings());
}

QVTWebView* QVTOSXBrowserController::openAndShowWebView()
{
    QVTBrowserWindowDocument& document = openBrowserWindowDocument(/*withWebView=*/true);
    QVTBrowserWindow& browserWindow = *document.browserWindow();
    Window& window = document.window();
    browserWindow.setCalculatedFrameOnScreen(mainScreen());
    addBrowserWindow(document, "Untitled");
    window.setSharingType(settingsStore().secureBoolForKey(kBlockWindowCaptureEnforcedKey) ? WindowSharingType::None
                                                                                          : WindowSharingType::ReadOnly);
    setLevelForBrowserWindow(window, settingsStore().secureBoolForKey(kElevateWindowLevelsKey));
    activeBrowserWindow_ = &window;
    activeBrowserWindowTitle_ = "Untitled";
    rebuildMenu();
    window.makeKeyAndOrderFront();
    return &browserWindow.webView();
}

void QVTOSXBrowserController::openAndShowWebView(const std::string& url)
{
    if (QVTWebView* webView = openAndShowWebView())
        webView->page().load({ .url = url });
}

QVTOSXBrowserController::Entry* QVTOSXBrowserController::entryForWebView(const QVTWebView* webView)
{
    for (Entry& entry : openBrowserWindowsWebViews_) {
        const QVTBrowserWindow* browserWindow = entry.document->browserWindow();
        if (webView && browserWindow && &browserWindow->webView() == webView)
            return &entry;
    }
    return nullptr;
}

void QVTOSXBrowserController::closeWebView(QVTWebView* webView)
{
    for (size_t index = 0; index < openBrowserWindowsWebViews_.size(); ++index) {
        const QVTBrowserWindow* browserWindow = openBrowserWindowsWebViews_[index].document->browserWindow();
        if (!webView || !browserWindow || &browserWindow->webView() != webView)
            continue;
        closeDocument(index);
        rebuildMenu();
        return;
    }
}

void QVTOSXBrowserController::closeButtonClicked(const Window& window)
{
    Entry* entry = entryForWindow(&window);
    if (entry && entry->document->browserWindow())
        (void)entry->document->browserWindow()->windowShouldClose();
}

void QVTOSXBrowserController::webViewShow(QVTWebView* webView)
{
    if (Entry* entry = entryForWebView(webView))
        entry->document->window().makeKeyAndOrderFront();
}

// The list and the menu.

void QVTOSXBrowserController::addBrowserWindow(QVTBrowserWindowDocument& document, const std::string& title)
{
    Entry* entry = entryForWindow(&document.window());
    entry->title = title;
    activeBrowserWindowTitle_ = title;
    rebuildMenu();
}

QVTOSXBrowserController::Entry* QVTOSXBrowserController::entryForWindow(const Window* window)
{
    for (Entry& entry : openBrowserWindowsWebViews_) {
        if (&entry.document->window() == window)
            return &entry;
    }
    return nullptr;
}

void QVTOSXBrowserController::rebuildMenu()
{
    // A placeholder at index 0, then the windows newest first, the first
    // window (the exam's) below a separator once there are two.
    std::vector<MenuEntry> menu { {} };
    for (size_t index = openBrowserWindowsWebViews_.size(); index-- > 0;) {
        const Entry& entry = openBrowserWindowsWebViews_[index];
        if (index == 0 && openBrowserWindowsWebViews_.size() > 1)
            menu.push_back({ MenuEntry::Kind::Separator });
        const Window* window = &entry.document->window();
        const QVTBrowserWindow* browserWindow = entry.document->browserWindow();
        menu.push_back({ MenuEntry::Kind::Window, entry.title, std::string(index == 0 ? kExamIcon : kBrowserIcon),
            window == activeBrowserWindow_, window, browserWindow ? &browserWindow->webView() : nullptr });
    }
    menu_ = std::move(menu);
    // The dock's menu: its own placeholder stays, the entries follow it.
    while (dockMenu_->numberOfItems() > 1)
        dockMenu_->removeItemAtIndex(dockMenu_->numberOfItems() - 1);
    for (size_t index = 1; index < menu_.size(); ++index) {
        const MenuEntry& entry = menu_[index];
        if (entry.kind == MenuEntry::Kind::Separator) {
            dockMenu_->insertItem(Menu::Item::separatorItem(), index);
            continue;
        }
        Menu::Item item { entry.title,
            [this, alive = std::weak_ptr<bool>(alive_), handle = entry.window->handle()] {
                if (!alive.lock())
                    return;
                for (Window* window : openBrowserWindows()) {
                    if (window->handle() == handle)
                        return openWindowSelected(window);
                }
            } };
        item.checked = entry.checked;
        item.image = Image { entry.imageName, { kMenuImageSide, kMenuImageSide } };
        dockMenu_->insertItem(std::move(item), index);
    }
}

void QVTOSXBrowserController::setTitle(const std::string& title, const Window& window)
{
    activeBrowserWindowTitle_ = title;
    if (Entry* entry = entryForWindow(&window))
        entry->title = title;
    setStateForWindow(window);
}

void QVTOSXBrowserController::setStateForWindow(const Window& window)
{
    // The check mark tells which window is active: one whose page reports
    // a title in the background does not take it.
    rebuildMenu();
    const Window* active = activeBrowserWindow_ ? activeBrowserWindow_ : &window;
    const bool isMain = active == mainWindow();
    qvtController_.reloadButtonEnabled(
        settingsStore().secureBoolForKey(isMain ? kBrowserWindowAllowReloadKey : kNewBrowserWindowAllowReloadKey));
}

void QVTOSXBrowserController::setActiveBrowserWindow(Window* window)
{
    if (activeBrowserWindow_ == window)
        return;
    activeBrowserWindow_ = window;
    rebuildMenu();
}

void QVTOSXBrowserController::openWindowSelected(const Window* window)
{
    Entry* entry = entryForWindow(window);
    if (!entry)
        return;
    qvtController_.platform().application.activateIgnoringOtherApps();
    entry->document->window().makeKeyAndOrderFront();
    entry->document->browserWindowController().windowDidBecomeKey();
}

void QVTOSXBrowserController::activateNextOpenWindow()
{
    if (openBrowserWindowsWebViews_.empty())
        return;
    const std::vector<Window*> windows = openBrowserWindows();
    const auto found = std::find(windows.begin(), windows.end(), activeBrowserWindow_);
    if (found == windows.end())
        return openWindowSelected(windows.back());
    openWindowSelected(std::next(found) == windows.end() ? windows.front() : *std::next(found));
}

void QVTOSXBrowserController::activatePreviousOpenWindow()
{
    if (openBrowserWindowsWebViews_.empty())
        return;
    const std::vector<Window*> windows = openBrowserWindows();
    const auto found = std::find(windows.begin(), windows.end(), activeBrowserWindow_);
    if (found == windows.end())
        return openWindowSelected(windows.back());
    openWindowSelected(found == windows.begin() ? windows.back() : *std::prev(found));
}

// Levels and screens.

int QVTOSXBrowserController::levelForBrowserWindow(
    bool elevated, bool mainWindowFullScreen, bool isMainWindow, bool assessmentMode, bool isPanel)
{
    int level = 0;
    if (elevated)
        level = mainWindowFullScreen && !isMainWindow && !assessmentMode ? kElevatedAboveFullScreenLevel
                                                                         : kElevatedLevel;
    else
        level = mainWindowFullScreen && !isMainWindow ? 1 : 0;
    return level + (isPanel ? 1 : 0);
}

void QVTOSXBrowserController::setLevelForBrowserWindow(Window& window, bool elevateLevels)
{
    // The temporary settings window stays one level above the others.
    const QVTBrowserWindowDocument* document = documentForWindow(window);
    const bool isPanel = document && document->browserWindow() && document->browserWindow()->isPanel();
    window.setLevelExact(levelForBrowserWindow(elevateLevels, mainBrowserWindowIsFullScreen_, &window == mainWindow(),
        qvtController_.isAACEnabled(), isPanel));
}

void QVTOSXBrowserController::browserWindowsChangeLevelAllowApps(bool allowApps)
{
    for (Window* window : openBrowserWindows()) {
        setLevelForBrowserWindow(*window, !allowApps);
        window->orderFront();
    }
    Window* main = mainWindow();
    if (main && settingsStore().secureBoolForKey(kAllowSwitchToApplicationsKey) && mainBrowserWindowIsFullScreen_)
        main->setCollectionBehavior(kBrowserWindowCollectionBehavior);
    qvtController_.platform().application.activateIgnoringOtherApps();
    if (main)
        main->makeKeyAndOrderFront();
}

Rect QVTOSXBrowserController::visibleFrameForScreen(const std::optional<Screen>& screen) const
{
    if (!screen)
        return {};
    Rect frame = screen->visibleFrame;
    const Window* main = mainWindow();
    if ((!main || main->screen() == screen) && settingsStore().secureBoolForKey(kShowTaskBarKey)) {
        double taskBarHeight = settingsStore().secureDoubleForKey(kTaskBarHeightKey);
        if (!settingsStore().secureObjectForKey(kTaskBarHeightKey))
            taskBarHeight = kDefaultTaskBarHeight;
        frame.origin.y += taskBarHeight;
        frame.size.height -= taskBarHeight;
    }
    return frame;
}

void QVTOSXBrowserController::setCalculatedFrameOnScreen(Window& window, const std::optional<Screen>& screen)
{
    if (!screen)
        return;
    if (Entry* entry = entryForWindow(&window); entry && entry->document->browserWindow())
        return entry->document->browserWindow()->setCalculatedFrameOnScreen(screen);
    // The main window (or the one being made main).
    if (&window == mainWindow() && mainBrowserWindowIsFullScreen_)
        window.setFrame(screen->frame);
    else
        window.setFrame(QVTBrowserWindow::calculatedFrame(visibleFrameForScreen(screen),
            settingsStore().secureStringForKey(kMainBrowserWindowWidthKey).value_or(""),
            settingsStore().secureStringForKey(kMainBrowserWindowHeightKey).value_or(""),
            settingsStore().secureIntegerForKey(kMainBrowserWindowPositioningKey)));
}

void QVTOSXBrowserController::moveAllBrowserWindowsToScreen(const std::optional<Screen>& screen)
{
    const std::optional<Screen> target = screen ? screen : mainScreen();
    bool moved = false;
    for (Window* window : openBrowserWindows()) {
        if (window->screen() != target) {
            setCalculatedFrameOnScreen(*window, target);
            moved = true;
        }
    }
    // The display check asks every second: only a move brings the exam's
    // window back in front with the keyboard, else the window the candidate
    // works in would lose it every second.
    if (!moved)
        return;
    qvtController_.platform().application.activateIgnoringOtherApps();
    if (Window* main = mainWindow())
        main->makeKeyAndOrderFront();
}

void QVTOSXBrowserController::adjustMainBrowserWindow()
{
    Window* main = mainWindow();
    if (!main || !main->isVisible())
        return;
    setCalculatedFrameOnScreen(*main, main->screen());
    main->makeKeyAndOrderFront();
}

// Commands.

void QVTOSXBrowserController::backToStartCommand()
{
    closeAllAdditionalBrowserWindows();
    QVTEncryptedUserDefaults& store = settingsStore();
    const std::string url = store.secureBoolForKey(kRestartExamUseStartURLKey)
        ? store.secureStringForKey(kStartURLKey).value_or("")
        : store.secureStringForKey(kRestartExamURLKey).value_or("");
    const std::optional<EngineBrowser> browser = mainEngineBrowser();
    if (url.empty() || !browser)
        return;
    web_.mainEngine.loadURL(web_.mainEngine.mainFrame(*browser), url);
}

void QVTOSXBrowserController::reloadCommand()
{
    // With no window active (the active one closed and no other took the
    // keyboard yet) the exam's window is the one to reload.
    Window* window = activeBrowserWindow_ ? activeBrowserWindow_ : mainWindow();
    if (!window)
        return;
    DDLogInfo("Reloading current browser window: %s", window->title().c_str());
    if (window == mainWindow()) {
        reloadMainPage();
        return;
    }
    if (Entry* entry = entryForWindow(window); entry && entry->document->browserWindow())
        entry->document->browserWindow()->webView().reload();
}

void QVTOSXBrowserController::reloadMainPage()
{
    const std::optional<EngineBrowser> browser = mainEngineBrowser();
    if (!browser)
        return;
    QVTWebView::reloadAfterConfirming(qvtController_, mainBrowserWindow(), /*mainWindow=*/true,
        [this, alive = std::weak_ptr<bool>(alive_)] {
            const std::optional<EngineBrowser> shown = alive.lock() ? mainEngineBrowser() : std::nullopt;
            if (!shown)
                return;
            const EngineFrame frame = web_.mainEngine.mainFrame(*shown);
            web_.mainEngine.loadURL(frame, web_.mainEngine.frameURL(frame));
        });
}

// Closing and reset.

void QVTOSXBrowserController::closeDocument(size_t index)
{
    std::unique_ptr<QVTBrowserWindowDocument> document = std::move(openBrowserWindowsWebViews_[index].document);
    openBrowserWindowsWebViews_.erase(openBrowserWindowsWebViews_.begin() + static_cast<std::ptrdiff_t>(index));
    if (activeBrowserWindow_ == &document->window())
        activeBrowserWindow_ = nullptr;
    if (document.get() == temporaryBrowserWindowDocument_) {
        temporaryBrowserWindowDocument_ = nullptr;
        temporaryWebView_ = nullptr;
    }
    document->close();
}

void QVTOSXBrowserController::closeAllBrowserWindows()
{
    mainPageLogIn_->cancelPending();
    if (cefBrowser_)
        cefBrowser_->close();
    endPrivateClipboard();
    mainBrowserWindowDocument_ = nullptr;
    updateTimer_.reset();
    updateTextField_ = nullptr;
    mainPageAfterUpdateURL_.reset();
    while (!openBrowserWindowsWebViews_.empty())
        closeDocument(openBrowserWindowsWebViews_.size() - 1);
    rebuildMenu();
    DDLogInfo("Closed all browser windows");
}

void QVTOSXBrowserController::closeAllAdditionalBrowserWindows()
{
    for (size_t index = openBrowserWindowsWebViews_.size(); index-- > 0;) {
        if (openBrowserWindowsWebViews_[index].document.get() != mainBrowserWindowDocument_)
            closeDocument(index);
    }
    rebuildMenu();
}

void QVTOSXBrowserController::resetBrowser()
{
    if (settingsStore().secureBoolForKey(kExamSessionClearCookiesOnStartKey))
        web_.pageEngine.resetSession([] { DDLogInfo("Cookies, caches and credential stores were reset"); });
    activeBrowserWindow_ = nullptr;
    temporaryWebView_ = nullptr;
    temporaryBrowserWindowDocument_ = nullptr;
    openBrowserWindowsWebViews_.clear();
    mainBrowserWindowDocument_ = nullptr;
    currentMainHost_.reset();
    rebuildMenu();
    browserController_->setBrowserExamKey(std::nullopt);
    browserController_->setConfigKey(std::nullopt);
    browserController_->conditionallyInitCustomHTTPProtocol();
}

void QVTOSXBrowserController::setPrivatePasteboardItems(const std::vector<PasteboardItem>& items)
{
    privatePasteboardItems_ = items;
}

// Agents and the filter.

std::string QVTOSXBrowserController::defaultWebViewUserAgentForURL(const std::string&)
{
    return web_.pageEngine.defaultUserAgent();
}

void QVTOSXBrowserController::createQVTUserAgentFromDefaultAgent(const std::string& defaultAgent)
{
    browserController_->createQVTUserAgentFromDefaultAgent(defaultAgent);
}

void QVTOSXBrowserController::updateFilterRules()
{
    if (const std::optional<Error> error = QVTURLFilter::sharedQVTURLFilter().updateFilterRules())
        DDLogError("URL filter rules could not be built: %s", error->localizedDescription.c_str());
}

void QVTOSXBrowserController::updateIgnoreRuleList()
{
    if (const std::optional<Error> error = QVTURLFilter::sharedQVTURLFilter().updateIgnoreRuleList())
        DDLogError("URL filter ignore list could not be built: %s", error->localizedDescription.c_str());
}

// The browser controller's delegate.

void QVTOSXBrowserController::showEnterUsernamePasswordDialog(
    const std::string& text, const std::string& title, const std::string& username, LoginDidEnd didEnd)
{
    const WindowHandle parent = activeBrowserWindow_ ? activeBrowserWindow_->handle() : mainBrowserWindow();
    qvtController_.showEnterUsernamePasswordDialog(text, parent, title, username, std::move(didEnd));
}

void QVTOSXBrowserController::hideEnterUsernamePasswordDialog()
{
    qvtController_.hideEnterUsernamePasswordDialog();
    openingConfigURLFailed();
}

std::optional<std::string> QVTOSXBrowserController::showURLplaceholderTitleForWebpage()
{
    const bool isMain = !activeBrowserWindow_ || activeBrowserWindow_ == mainWindow();
    const int64_t policy = settingsStore().secureIntegerForKey(isMain ? kBrowserWindowShowURLKey : kNewBrowserWindowShowURLKey);
    if (policy == 0 || policy == 1)
        return std::string(isMain ? "the exam page" : "the webpage");
    return std::nullopt;
}

std::string QVTOSXBrowserController::placeholderTitleOrURLForActiveWebpage() const
{
    const bool isMain = !activeBrowserWindow_ || activeBrowserWindow_ == mainWindow();
    const int64_t policy = settingsStore().secureIntegerForKey(isMain ? kBrowserWindowShowURLKey : kNewBrowserWindowShowURLKey);
    if (policy != 0) {
        if (isMain) {
            if (const std::optional<EngineBrowser> browser = mainEngineBrowser())
                return web_.mainEngine.frameURL(web_.mainEngine.mainFrame(*browser));
        } else {
            for (const Entry& entry : openBrowserWindowsWebViews_) {
                if (&entry.document->window() == activeBrowserWindow_ && entry.document->browserWindow())
                    return entry.document->browserWindow()->webView().page().mainFrameURL();
            }
        }
    }
    return isMain ? "the exam page" : "the webpage";
}

}
