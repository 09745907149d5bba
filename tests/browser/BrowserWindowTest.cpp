#include "URLFilterStoreTest.h"
#include "app/QVTController.h"
#include "app/headless/HeadlessMonitoring.h"
#include "app/headless/HeadlessPreferencesController.h"
#include "browser/ClientApp.h"
#include "browser/DownloadFilename.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTBrowserWindow.h"
#include "browser/QVTBrowserWindowController.h"
#include "browser/QVTOSXBrowserController.h"
#include "browser/QVTURLFilter.h"
#include "browser/QVTWebView.h"
#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "platform/core/Base64.h"
#include "platform/core/NotificationCenter.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/headless/HeadlessMediaAccess.h"
#include "platform/headless/HeadlessPage.h"
#include "platform/headless/HeadlessPageEngine.h"
#include "platform/core/Paths.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/TextField.h"
#include "support/HttpTestServer.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace lorvane {
namespace {

using Navigation = HeadlessPage::Navigation;

// Web-view windows of the window manager of an application controller on the
// headless machine, an exam's settings in memory.
class BrowserWindowTest : public testing_support::URLFilterStoreTest {
protected:
    void SetUp() override
    {
        URLFilterStoreTest::SetUp();
        QVTSessionState::resetForTesting();
        // The engine's downloads go to the temporary folder.
        std::filesystem::create_directories(Paths::temporaryFolder());
        machine_.setFailureHandler([](const std::string& problem) { ADD_FAILURE() << problem; });
        for (const char* url : { "https://exam.test/", "https://exam.test/a", "https://exam.test/b",
                 "https://exam.test/quit", "https://other.test/x", "https://exam.test/img.png" })
            machine_.web().serve(url, {});
        machine_.web().serve("https://exam.test/page", { .title = "Page", .resources = { "https://exam.test/img.png",
                                                                          "https://ads.test/track.js" } });
        machine_.web().serve("https://ads.test/track.js", {});
        set("allowDownUploads", Value(true));
        set("downloadAndOpenQvtConfig", Value(true));
        set("downloadDirectoryOSX", Value("~/Downloads"));
        QVTControllerNeighbours neighbours;
        neighbours.makeBrowserController = [this](QVTController& controller) {
            return std::make_unique<QVTOSXBrowserController>(controller, machine_.webPlatform(), mediaAccess_);
        };
        neighbours.makePreferencesController
            = [](QVTController&) { return std::make_unique<HeadlessPreferencesController>(); };
        neighbours.monitoring = &monitoring_;
        controller_ = std::make_unique<QVTController>(machine_.platform(), neighbours, center_);
        observation_ = NotificationCenter::defaultCenter().addObserver(
            "", nullptr, [this](const NotificationCenter::Notification& note) { posted_.push_back(note.name); });
    }

    void TearDown() override
    {
        observation_.reset();
        controller_.reset();
        QVTURLFilter::resetForTesting();
        QVTSessionState::resetForTesting();
        URLFilterStoreTest::TearDown();
    }

    void set(std::string_view name, Value value) { store().setSecureObject(std::move(value), prefixKey(name)); }
    void run() { runtime_.runUntilIdle(); }
    QVTOSXBrowserController& browser() { return static_cast<QVTOSXBrowserController&>(controller_->browserController()); }
    void filterOn(Value::Array rules, bool contentFilter = false, bool learning = false)
    {
        set("URLFilterEnable", Value(true));
        set("URLFilterEnableContentFilter", Value(contentFilter));
        set("URLFilterRules", Value(std::move(rules)));
        ASSERT_FALSE(QVTURLFilter::sharedQVTURLFilter().updateFilterRules());
        QVTURLFilter::sharedQVTURLFilter().setEnableURLFilter(true);
        QVTURLFilter::sharedQVTURLFilter().setEnableContentFilter(contentFilter);
        QVTURLFilter::sharedQVTURLFilter().setLearningMode(learning);
    }
    static Value rule(const char* expression, int64_t action)
    {
        return Value(Value::Dictionary { { "active", Value(true) }, { "expression", Value(std::string(expression)) },
            { "regex", Value(false) }, { "action", Value(action) } });
    }
    // An additional window with its page loaded at `url`.
    QVTWebView& openWindow(const std::string& url = "https://exam.test/")
    {
        QVTWebView* view = browser().openAndShowWebView();
        EXPECT_NE(view, nullptr);
        view->page().load({ .url = url });
        run();
        return *view;
    }
    HeadlessPage& page(QVTWebView& view) { return *machine_.pageEngine().headlessPage(&view.page()); }
    // The window whose page the web view shows: its page's delegate.
    QVTBrowserWindow& windowOf(QVTWebView& view) { return *static_cast<QVTBrowserWindow*>(&page(view).delegate()); }
    bool posted(const std::string& name) const { return std::find(posted_.begin(), posted_.end(), name) != posted_.end(); }
    bool hasEvent(HeadlessPage& page, const std::string& event)
    {
        const auto& events = page.events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Waits for work of a real thread (a transfer) to reach the main loop.
    template <class Predicate> bool runUntil(Predicate done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            run();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    HeadlessOperator& user_ = machine_.theOperator();
    HeadlessMediaAccess mediaAccess_;
    HeadlessMonitoring monitoring_;
    NotificationCenter center_;
    std::unique_ptr<QVTController> controller_;
    std::vector<std::string> posted_;
    NotificationCenter::Observation observation_;
};

TEST_F(BrowserWindowTest, AnAdditionalWindowOpensWithItsPageTheAgentAndTheDefaultFrame)
{
    set("newBrowserWindowByLinkWidth", Value("50%"));
    set("newBrowserWindowByLinkHeight", Value("300"));
    set("newBrowserWindowByLinkPositioning", Value(int64_t(2)));
    QVTWebView& view = openWindow();
    ASSERT_EQ(browser().openBrowserWindows().size(), 1u);
    Window& window = *browser().openBrowserWindows()[0];
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(browser().activeBrowserWindow(), &window);
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/");
    EXPECT_NE(page(view).userAgent().find(" QVT/"), std::string::npos);
    EXPECT_EQ(browser().currentMainHost(), "exam.test");
    const std::vector<QVTOSXBrowserController::MenuEntry>& menu = browser().menuEntries();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[1].window, &window);
    EXPECT_EQ(menu[1].webView, &view);
    EXPECT_EQ(menu[1].title, "Untitled") << "its page has no title";
    const Rect visible = browser().visibleFrameForScreen(browser().mainScreen());
    EXPECT_EQ(window.frame().size.width, visible.size.width / 2);
    EXPECT_EQ(window.frame().size.height, 300);
    EXPECT_EQ(window.frame().origin.x, visible.origin.x + visible.size.width / 2);

    EXPECT_TRUE(windowOf(view).windowShouldClose());
    EXPECT_TRUE(browser().openBrowserWindows().empty());
}

// The exam's windows, the main one and the others, are never minimised: the
// window manager's request leaves them on the screen and is only logged;
// another titled window of the machine is minimised.
TEST_F(BrowserWindowTest, BrowserWindowsAreNeverMinimised)
{
    ClientApp engineHooks(machine_.mainEngine(), runtime_);
    ASSERT_TRUE(machine_.mainEngine().initialize(engineHooks, { .sandboxDisabled = true }, nullptr));
    browser().openMainBrowserWindow("https://exam.test/");
    run();
    QVTWebView& view = openWindow();
    Window* main = browser().mainWindow();
    ASSERT_NE(main, nullptr);
    Window& additional = windowOf(view).window();
    for (Window* window : { main, &additional }) {
        SCOPED_TRACE(window == main ? "main window" : "additional window");
        EXPECT_FALSE(window->isMiniaturizable());
        const size_t logged = countLogged("miniaturize: browser windows are not minimised during the exam");
        ASSERT_TRUE(user_.miniaturize(*window)) << user_.lastRefusal();
        run();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(countLogged("miniaturize: browser windows are not minimised during the exam"), logged + 1);
    }
    std::unique_ptr<Window> other = machine_.windowSystem().createWindow({ "Other", Rect(0, 0, 300, 200), WindowStyle::Titled, {} });
    other->orderFront();
    ASSERT_TRUE(user_.miniaturize(*other)) << user_.lastRefusal();
    EXPECT_FALSE(other->isVisible());
    machine_.mainEngine().shutdown();
}

TEST_F(BrowserWindowTest, SecondaryClicksReachThePageOnlyWhileTheSettingsAllowThem)
{
    ModifierFlags control;
    control.keys = ModifierFlags::kLeftControl;
    ModifierFlags command;
    command.keys = ModifierFlags::kLeftCommand;
    struct Case {
        const char* name;
        MouseDown press;
        bool secondary;
    } kCases[] = {
        { "left", { MouseButton::Left, {} }, false },
        { "left with Command", { MouseButton::Left, command }, false },
        { "middle", { MouseButton::Other, {} }, false },
        { "right", { MouseButton::Right, {} }, true },
        { "left with Control", { MouseButton::Left, control }, true },
    };
    for (const bool enabled : { true, false }) {
        set("enableRightMouse", Value(enabled));
        QVTWebView& view = openWindow();
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (enabled ? ", enabled" : ", disabled"));
            EXPECT_EQ(page(view).pressMouse(c.press), enabled || !c.secondary);
        }
        EXPECT_TRUE(windowOf(view).windowShouldClose());
    }
}

TEST_F(BrowserWindowTest, FrameSizesFromTheSettings)
{
    const Rect visible(0, 0, 1440, 900);
    struct Case {
        const char* width;
        const char* height;
        int64_t positioning;
        Rect expected;
    } kCases[] = {
        { "50%", "100%", 0, Rect(0, 0, 720, 900) },
        { "300", "100", 1, Rect(523, 653, 394, 247) },
        { "0", "0", 0, Rect(0, 653, 394, 247) },
        { "100.7%", "100%", 1, Rect(0, 0, 1440, 900) },
        { "2000", "900", 2, Rect(-560, 0, 2000, 900) },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        EXPECT_EQ(QVTBrowserWindow::calculatedFrame(visible, c.width, c.height, c.positioning), c.expected);
    }
}

TEST_F(BrowserWindowTest, QuitLinksQuitAsNavigationsWithOrWithoutConfirmationAndLoadAsResources)
{
    for (bool confirm : { false, true }) {
        SCOPED_TRACE(confirm);
        posted_.clear();
        set("quitURL", Value("https://exam.test/quit/"));
        set("quitURLConfirm", Value(confirm));
        QVTWebView& view = openWindow();
        page(view).navigate({ .url = "https://exam.test/quit" });
        run();
        EXPECT_TRUE(posted(confirm ? "requestQuitWPwdNotification" : "requestQuitNotification"));
        EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/") << "the quit link's navigation is ignored";
        EXPECT_TRUE(QVTSessionState::exitQVTFromBrowser());
        EXPECT_EQ(QVTSessionState::closingReason(), "Quit URL");
        browser().closeAllAdditionalBrowserWindows();
    }
    // As an embedded resource the quit link still loads, and quits.
    posted_.clear();
    set("quitURL", Value("https://exam.test/img.png"));
    set("quitURLConfirm", Value(false));
    QVTWebView& view = openWindow("https://exam.test/page");
    EXPECT_TRUE(posted("requestQuitNotification"));
    bool sent = false;
    for (const HeadlessSentRequest& request : page(view).sentRequests())
        sent |= request.request.url == "https://exam.test/img.png" && !request.cancelled;
    EXPECT_TRUE(sent);
}

TEST_F(BrowserWindowTest, TheURLFilterDecidesNavigationsAndRecordsRefusals)
{
    filterOn({ rule("exam.test", 1) });
    set("URLFilterMessage", Value(int64_t(0)));
    QVTWebView& view = openWindow();
    QVTBrowserWindow& window = windowOf(view);
    struct Case {
        const char* name;
        Navigation navigation;
        bool loads;
    } kCases[] = {
        { "link allowed", { .url = "https://exam.test/a" }, true },
        { "link refused", { .url = "https://other.test/x" }, false },
        { "form refused", { .url = "https://other.test/x", .type = NavigationType::FormSubmitted, .method = "POST" }, false },
        { "form allowed", { .url = "https://exam.test/b", .type = NavigationType::FormSubmitted, .method = "POST" }, true },
        { "script refused", { .url = "https://other.test/x", .type = NavigationType::Other }, false },
        { "reload allowed", { .url = "https://exam.test/b", .type = NavigationType::Reload }, true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string before = view.page().mainFrameURL();
        page(view).navigate(c.navigation);
        run();
        EXPECT_EQ(view.page().mainFrameURL(), c.loads ? c.navigation.url : before);
    }
    const std::vector<std::string> blocked = QVTSessionState::blockedDomains();
    EXPECT_EQ(blocked, (std::vector<std::string> { "other.test" }));
    View* message = window.window().contentView().findView(QVTBrowserWindow::kURLFilterMessage);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(static_cast<const Label*>(message)->stringValue(), "URL Blocked!");
    EXPECT_FALSE(message->isHidden());
    runtime_.advanceBy(std::chrono::milliseconds(1100));
    EXPECT_TRUE(message->isHidden()) << "the message goes after a second";
    EXPECT_EQ(user_.pendingSheets().size(), 0u) << "no learning-mode sheet outside learning mode";
}

TEST_F(BrowserWindowTest, ARefusedSubFrameIsDroppedSilently)
{
    machine_.web().serve("https://exam.test/framed", { .frames = { "https://other.test/x" } });
    filterOn({ rule("exam.test", 1) });
    QVTWebView& view = openWindow("https://exam.test/framed");
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/framed");
    EXPECT_FALSE(page(view).frameForURL("https://other.test/x").has_value());
    EXPECT_EQ(QVTSessionState::blockedDomains(), (std::vector<std::string> { "other.test" }));
    View* message = windowOf(view).window().contentView().findView(QVTBrowserWindow::kURLFilterMessage);
    EXPECT_EQ(message, nullptr) << "no message for a sub-frame";
}

TEST_F(BrowserWindowTest, FramesThatReachNoServerLoadAndWhereTheyGoIsFiltered)
{
    const std::string data = "data:text/html,<p>the page's own</p>";
    const std::string blob = "blob:https://exam.test/0e9f2b1c-4f4e-4c1a-9d7e-2a1f0c3b5d6e";
    machine_.web().serve("https://exam.test/own-frames", { .frames = { data, blob, "about:srcdoc" } });
    for (const std::string& document : { data, blob, std::string("about:srcdoc") })
        machine_.web().serve(document, {});
    for (bool contentFilter : { false, true }) {
        SCOPED_TRACE(contentFilter);
        filterOn({ rule("exam.test", 1) }, contentFilter);
        QVTWebView& view = openWindow("https://exam.test/own-frames");
        ASSERT_EQ(view.page().mainFrameURL(), "https://exam.test/own-frames");
        for (const std::string& document : { data, blob, std::string("about:srcdoc") })
            EXPECT_TRUE(page(view).frameForURL(document)) << document;
        page(view).navigate({ .url = "https://other.test/x", .frame = page(view).frameForURL(data) });
        page(view).navigate({ .url = "https://exam.test/a", .frame = page(view).frameForURL(blob) });
        run();
        EXPECT_TRUE(page(view).frameForURL(data)) << "a frame's way to a refused host is refused";
        EXPECT_FALSE(page(view).frameForURL("https://other.test/x"));
        EXPECT_TRUE(page(view).frameForURL("https://exam.test/a"));
        // The main frame's documents pass the filter, whatever their scheme.
        page(view).navigate({ .url = data });
        run();
        EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/own-frames");
        browser().closeAllAdditionalBrowserWindows();
        run();
    }
    EXPECT_EQ(QVTSessionState::blockedDomains(), (std::vector<std::string> { "other.test" }));
}

TEST_F(BrowserWindowTest, TheContentFilterCancelsRefusedSubResourcesOnlyWhenItIsOn)
{
    for (bool contentFilter : { false, true }) {
        SCOPED_TRACE(contentFilter);
        filterOn({ rule("exam.test", 1) }, contentFilter);
        QVTWebView& view = openWindow("https://exam.test/page");
        bool trackerCancelled = false;
        bool imageCancelled = true;
        for (const HeadlessSentRequest& request : page(view).sentRequests()) {
            if (request.request.url == "https://ads.test/track.js")
                trackerCancelled = request.cancelled;
            if (request.request.url == "https://exam.test/img.png")
                imageCancelled = request.cancelled;
        }
        EXPECT_EQ(trackerCancelled, contentFilter);
        EXPECT_FALSE(imageCancelled);
        EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/page");
        browser().closeAllAdditionalBrowserWindows();
    }
}

TEST_F(BrowserWindowTest, RequestsCarryTheRequestHashHeadersWhenTheSettingsSaySo)
{
    const Data examKey(32, 0x11);
    const Data configKey(32, 0x22);
    browser().browserController().setBrowserExamKey(examKey);
    browser().browserController().setConfigKey(configKey);
    for (bool send : { false, true }) {
        SCOPED_TRACE(send);
        set("sendBrowserExamKey", Value(send));
        QVTWebView& view = openWindow("https://exam.test/page#part");
        for (const HeadlessSentRequest& request : page(view).sentRequests()) {
            const std::optional<std::string> hash = request.request.headers.value("X-Tarnwick-RequestHash");
            const std::optional<std::string> configHash = request.request.headers.value("X-Tarnwick-ConfigKeyHash");
            EXPECT_EQ(hash.has_value(), send) << request.request.url;
            if (hash) {
                EXPECT_EQ(*hash, QVTBrowserController::requestHash(request.request.url, examKey));
                EXPECT_EQ(*configHash, QVTBrowserController::requestHash(request.request.url, configKey));
            }
        }
        browser().closeAllAdditionalBrowserWindows();
    }
}

TEST_F(BrowserWindowTest, LinksWithATargetFollowTheLinkPolicy)
{
    struct Case {
        int64_t policy;
        bool blockForeign;
        size_t windows;
        const char* sendingPageURL;
    } kCases[] = {
        { 0, false, 1, "https://exam.test/" },
        { 1, false, 1, "https://exam.test/a" },
        { 2, false, 2, "https://exam.test/" },
        { 2, true, 2, "https://exam.test/" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.policy);
        set("newBrowserWindowByLinkPolicy", Value(c.policy));
        set("newBrowserWindowByLinkBlockForeign", Value(c.blockForeign));
        QVTWebView& view = openWindow();
        page(view).navigate({ .url = "https://exam.test/a", .targetFrameName = "_blank" });
        run();
        EXPECT_EQ(browser().openBrowserWindows().size(), c.windows);
        EXPECT_EQ(view.page().mainFrameURL(), c.sendingPageURL);
        browser().closeAllAdditionalBrowserWindows();
    }
    // With the foreign-host block and the exam on another host, the link opens nothing.
    set("newBrowserWindowByLinkPolicy", Value(int64_t(2)));
    set("newBrowserWindowByLinkBlockForeign", Value(true));
    QVTWebView& view = openWindow("https://other.test/x");
    browser().setCurrentMainHost(std::string("exam.test"));
    page(view).navigate({ .url = "https://exam.test/a", .targetFrameName = "_blank" });
    run();
    EXPECT_EQ(browser().openBrowserWindows().size(), 1u);
}

TEST_F(BrowserWindowTest, WindowsOpenedByScriptsFollowTheScriptPolicy)
{
    set("blockPopUpWindows", Value(false));
    struct Case {
        int64_t policy;
        size_t windows;
        const char* openerURL;
    } kCases[] = {
        { 0, 1, "https://exam.test/" },
        { 1, 1, "https://exam.test/b" },
        { 2, 2, "https://exam.test/" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.policy);
        set("newBrowserWindowByScriptPolicy", Value(c.policy));
        QVTWebView& view = openWindow();
        page(view).scriptOpensWindow("https://exam.test/b", UserGesture::Yes);
        run();
        EXPECT_EQ(browser().openBrowserWindows().size(), c.windows);
        EXPECT_EQ(view.page().mainFrameURL(), c.openerURL);
        if (c.windows == 2) {
            bool loaded = false;
            for (HeadlessPage* other : machine_.pageEngine().pages())
                loaded |= other != &page(view) && !other->isClosed() && other->mainFrameURL() == "https://exam.test/b";
            EXPECT_TRUE(loaded);
        }
        // The window's own links still navigate whatever the policy.
        page(view).navigate({ .url = "https://exam.test/a" });
        run();
        EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/a");
        browser().closeAllAdditionalBrowserWindows();
        run();
    }
}

TEST_F(BrowserWindowTest, APageOpeningWindowsInALoopGetsNoWindowsPastThePolicy)
{
    // Pop-ups blocked: scripts without a gesture open nothing.
    set("blockPopUpWindows", Value(true));
    set("newBrowserWindowByScriptPolicy", Value(int64_t(2)));
    QVTWebView& view = openWindow();
    for (int round = 0; round < 200; ++round)
        page(view).scriptOpensWindow("https://exam.test/b", UserGesture::No);
    run();
    EXPECT_EQ(browser().openBrowserWindows().size(), 1u);

    // Into the same window: every script window's page is retired once it moved its load.
    set("blockPopUpWindows", Value(false));
    set("newBrowserWindowByScriptPolicy", Value(int64_t(1)));
    QVTWebView& other = openWindow();
    for (int round = 0; round < 200; ++round)
        page(other).scriptOpensWindow("https://exam.test/b", UserGesture::Yes);
    run();
    EXPECT_EQ(browser().openBrowserWindows().size(), 2u);
    EXPECT_EQ(machine_.pageEngine().pages().size(), 2u) << "no invisible page is left behind";
    EXPECT_EQ(other.page().mainFrameURL(), "https://exam.test/b");
}

TEST_F(BrowserWindowTest, LearningModeAsksAfterRefusingAndAllowAddsTheRuleAndLoadsAgain)
{
    filterOn({ rule("exam.test", 1) }, false, /*learning=*/true);
    QVTWebView& view = openWindow();
    page(view).navigate({ .url = "https://other.test/x" });
    run();
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/") << "refused at once";
    QVTBrowserWindow& window = windowOf(view);
    Window* sheet = window.urlFilterAlert();
    ASSERT_NE(sheet, nullptr);
    const auto* host = static_cast<const Button*>(sheet->contentView().findView(QVTBrowserWindow::kPatternButtons[1]));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->title(), "other.test");
    ASSERT_TRUE(user_.click(*sheet, QVTBrowserWindow::kPatternButtons[1]));
    ASSERT_TRUE(user_.click(*sheet, QVTBrowserWindow::kAlertButtons[1]));
    run();
    EXPECT_TRUE(posted("filterExpressionAdded"));
    EXPECT_EQ(view.page().mainFrameURL(), "https://other.test/x") << "loaded again after the rule was added";

    // A URL refused once is not offered again in the same web view.
    page(view).navigate({ .url = "https://exam.test/" });
    run();
    machine_.web().serve("https://third.test/", {});
    page(view).navigate({ .url = "https://third.test/" });
    run();
    ASSERT_NE(window.urlFilterAlert(), nullptr);
    ASSERT_TRUE(user_.click(*window.urlFilterAlert(), QVTBrowserWindow::kAlertButtons[0]));
    run();
    page(view).navigate({ .url = "https://third.test/" });
    run();
    EXPECT_EQ(window.urlFilterAlert(), nullptr);
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/");
}

TEST_F(BrowserWindowTest, LearningModeProposals)
{
    struct Case {
        const char* url;
        int row;
        const char* expected;
    } kCases[] = {
        { "https://a.b.host.test/docs/a/b.pdf", 0, "host.test" },
        { "https://a.b.host.test/docs/a/b.pdf", 1, "a.b.host.test" },
        { "https://host.test/docs/a/b.pdf", 2, "host.test/docs/a/b.pdf" },
        { "https://host.test/docs/a/b.pdf", 3, "host.test/docs/a/*" },
        { "https://host.test/b.pdf", 3, "host.test/*" },
        { "https://host.test/docs", 3, "host.test/docs/*" },
        { "https://host.test/", 3, "host.test" },
        { "https://host.test/", 2, "host.test" },
        { "about:blank", 1, "about:" },
        { "https://host.test/", 7, "" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.row));
        EXPECT_EQ(QVTBrowserWindow::filterExpressionForPattern(c.url, c.row), c.expected);
    }
}

TEST_F(BrowserWindowTest, HostileDownloadNamesStayInsideTheDownloadFolder)
{
    struct Case {
        std::string proposed;
        std::string expected;
    } kCases[] = {
        { "notes.pdf", "notes.pdf" },
        { "../../.bashrc", ".._.._.bashrc" },
        { "/etc/x", "_etc_x" },
        { "..", "download" },
        { ".", "download" },
        { "", "download" },
        { "  ", "download" },
        { std::string("a\0b\nc\x7f.txt", 10), "abc.txt" },
        { "a\\b.txt", "a_b.txt" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.proposed);
        EXPECT_EQ(DownloadFilename::safe(c.proposed), c.expected);
    }
    const std::string longName = DownloadFilename::safe(std::string(10000, 'a') + ".pdf");
    EXPECT_LE(longName.size(), 200u);
    EXPECT_TRUE(longName.ends_with(".pdf"));
    EXPECT_EQ(DownloadFilename::collisionName("name.ext", 2), "name-2.ext");
    EXPECT_EQ(DownloadFilename::collisionName("name", 1), "name-1.");

    // Through a real download: the attribute's name, made safe, in the folder.
    set("openDownloads", Value(false));
    const std::string folder = Paths::downloadsFolder();
    for (const char* hostile : { "../../.bashrc", "/etc/x", "..", "x/../../../y" }) {
        SCOPED_TRACE(hostile);
        machine_.web().serve("https://exam.test/file", { .mimeType = "application/octet-stream", .body = "data" });
        QVTWebView& view = openWindow();
        user_.answerAlert(kAlertFirstButtonReturn, "Download Finished");
        page(view).navigate({ .url = "https://exam.test/file", .downloadAttribute = std::string(hostile) });
        run();
        const std::vector<std::string> paths = MyGlobals::sharedMyGlobals().downloadPath();
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(std::filesystem::path(paths.back()).parent_path(), folder);
        EXPECT_TRUE(std::filesystem::exists(paths.back()));
        browser().closeAllAdditionalBrowserWindows();
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / ".bashrc"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/../y"));
}

TEST_F(BrowserWindowTest, OnAnEngineThatAsksOnlyAboutDownloadsADownloadLinkToAPageIsSaved)
{
    machine_.pageEngine().setCapabilities({ .decidesEveryResponse = false, .navigationDownloadAttribute = false });
    set("openDownloads", Value(false));
    machine_.web().serve("https://exam.test/sheet", { .mimeType = "text/html", .body = "<p>sheet</p>" });
    QVTWebView& view = openWindow();
    user_.answerAlert(kAlertFirstButtonReturn, "Download Finished");
    page(view).navigate({ .url = "https://exam.test/sheet", .downloadAttribute = std::string("sheet.html") });
    run();
    EXPECT_EQ(MyGlobals::sharedMyGlobals().downloadPath(),
        (std::vector<std::string> { Paths::downloadsFolder() + "/sheet.html" }));
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/");
}

TEST_F(BrowserWindowTest, DownloadsTakeCollisionNamesAndFeedTheAutomaticUpload)
{
    set("openDownloads", Value(false));
    set("chooseFileToUploadPolicy", Value(int64_t(1)));
    const std::string folder = Paths::downloadsFolder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/name.ext") << "old";
    std::ofstream(folder + "/name-1.ext") << "old";
    machine_.web().serve("https://exam.test/name.ext", { .mimeType = "application/x-unknown", .body = "new" });
    QVTWebView& view = openWindow();
    user_.answerAlert(kAlertFirstButtonReturn, "Download Finished");
    page(view).navigate({ .url = "https://exam.test/name.ext" });
    run();
    EXPECT_EQ(MyGlobals::sharedMyGlobals().downloadPath(), (std::vector<std::string> { folder + "/name-2.ext" }));
    EXPECT_EQ(testing::TemporaryFolder::read(folder + "/name-2.ext"), "new");

    user_.answerAlert(kAlertFirstButtonReturn, "File Automatically Chosen");
    page(view).clickFileControl(FileSelection::Single);
    run();
    ASSERT_FALSE(page(view).dialogs().empty());
    EXPECT_EQ(page(view).dialogs().back().chosenFiles, (std::vector<std::string> { folder + "/name-2.ext" }));
}

TEST_F(BrowserWindowTest, ADataURLIsSavedWithTheExtensionOfItsType)
{
    set("openDownloads", Value(false));
    struct Case {
        const char* url;
        // What the engine tells of the response.
        const char* mimeType;
        const char* suggested;
        const char* saved;
    };
    const Case cases[] = {
        { "data:image/png;base64,iVBORw0KGgo=", "image/png", "picture", "picture.png" },
        // The URL's own type, where the engine tells none; no name: "download".
        { "data:application/pdf;base64,JVBERi0xLjQK", "", "", "download.pdf" },
        { "data:Application/PDF;name=x;base64,JVBERi0xLjQK", "application/octet-stream", "", "download-1.pdf" },
        // A name with the extension already keeps it once.
        { "data:application/pdf,%25PDF", "application/pdf", "report.PDF", "report.PDF" },
        { "data:,plain%20text", "", "notes", "notes.txt" },
    };
    QVTWebView& view = openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        machine_.web().serve(c.url, { .mimeType = c.mimeType, .suggestedFilename = c.suggested, .body = "data" });
        user_.answerAlert(kAlertFirstButtonReturn, "Download Finished");
        page(view).navigate({ .url = c.url });
        run();
        ASSERT_FALSE(MyGlobals::sharedMyGlobals().downloadPath().empty());
        EXPECT_EQ(MyGlobals::sharedMyGlobals().downloadPath().back(), Paths::downloadsFolder() + "/" + c.saved);
        EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/");
    }
}

TEST_F(BrowserWindowTest, ADataDownloadOfAWindowAScriptOpenedIsKeptAfterTheWindowCloses)
{
    set("openDownloads", Value(false));
    set("blockPopUpWindows", Value(false));
    set("newBrowserWindowByScriptPolicy", Value(int64_t(2)));
    const std::string url = "data:text/plain;base64,YW5zd2Vy";
    machine_.web().serve(url, { .mimeType = "text/plain", .suggestedFilename = "notes", .body = "answer" });
    QVTWebView& view = openWindow();
    user_.answerAlert(kAlertFirstButtonReturn, "Download Finished");
    page(view).scriptOpensWindow(url, UserGesture::Yes);
    run();
    // The script's window closed as its download started; the download is kept all the same.
    EXPECT_EQ(browser().openBrowserWindows().size(), 1u);
    const std::string placed = Paths::downloadsFolder() + "/notes.txt";
    EXPECT_EQ(MyGlobals::sharedMyGlobals().downloadPath(), (std::vector<std::string> { placed }));
    EXPECT_EQ(testing::TemporaryFolder::read(placed), "answer");
    EXPECT_EQ(user_.unusedAnswers(), 0u) << "the download is announced";
}

TEST_F(BrowserWindowTest, UploadsWithoutADownloadAndTheOpenPanel)
{
    set("chooseFileToUploadPolicy", Value(int64_t(2)));
    QVTWebView& view = openWindow();
    user_.answerAlert(kAlertFirstButtonReturn, "File to Upload Not Found!");
    page(view).clickFileControl(FileSelection::Single);
    run();
    ASSERT_EQ(page(view).dialogs().size(), 1u);
    EXPECT_TRUE(page(view).dialogs()[0].chosenFiles.empty());

    // Policy 0: the platform's file dialog, a sheet on the window, starting in the download folder.
    set("chooseFileToUploadPolicy", Value(int64_t(0)));
    const std::string file = Paths::downloadsFolder() + "/answer.txt";
    std::filesystem::create_directories(Paths::downloadsFolder());
    std::ofstream(file) << "answer";
    user_.answerFileDialog(file, FileDialogKind::Open);
    page(view).clickFileControl(FileSelection::Single);
    run();
    ASSERT_EQ(user_.fileDialogsShown().size(), 1u);
    EXPECT_EQ(user_.fileDialogsShown()[0].startFolder, Paths::downloadsFolder());
    EXPECT_EQ(user_.fileDialogsShown()[0].parent, windowOf(view).window().handle());
    EXPECT_FALSE(user_.fileDialogsShown()[0].allowsMultipleSelection);
    EXPECT_EQ(page(view).dialogs().back().chosenFiles, (std::vector<std::string> { file }));

    // A control that takes several files gets all the person chose; one
    // gone meanwhile is left out.
    const std::string second = Paths::downloadsFolder() + "/sketch.png";
    std::ofstream(second) << "sketch";
    user_.answerFileDialogWithFiles({ file, Paths::downloadsFolder() + "/gone.txt", second }, FileDialogKind::Open);
    page(view).clickFileControl(FileSelection::Multiple);
    run();
    ASSERT_EQ(user_.fileDialogsShown().size(), 2u);
    EXPECT_TRUE(user_.fileDialogsShown()[1].allowsMultipleSelection);
    EXPECT_EQ(page(view).dialogs().back().chosenFiles, (std::vector<std::string> { file, second }));

    // Cancelled, or a file that is gone by then: nothing is chosen.
    user_.cancelFileDialog(FileDialogKind::Open);
    page(view).clickFileControl(FileSelection::Multiple);
    run();
    EXPECT_TRUE(page(view).dialogs().back().chosenFiles.empty());
    user_.answerFileDialog(Paths::downloadsFolder() + "/gone.txt", FileDialogKind::Open);
    page(view).clickFileControl(FileSelection::Single);
    run();
    EXPECT_TRUE(page(view).dialogs().back().chosenFiles.empty());
    EXPECT_EQ(user_.unusedFileDialogAnswers(), 0u);

    // Downloads not allowed: the control gets nothing.
    set("allowDownUploads", Value(false));
    QVTWebView& other = openWindow();
    page(other).clickFileControl(FileSelection::Single);
    run();
    ASSERT_EQ(page(other).dialogs().size(), 1u);
    EXPECT_TRUE(page(other).dialogs()[0].chosenFiles.empty());
}

TEST_F(BrowserWindowTest, SettingsResponsesAreDroppedWhileOpeningSettingsIsOff)
{
    set("downloadAndOpenQvtConfig", Value(false));
    machine_.web().serve("https://exam.test/exam.qvt", { .mimeType = "application/qvt", .body = "settings" });
    machine_.web().serve("https://exam.test/list.xml", { .mimeType = "text/xml", .body = "<x/>" });
    QVTWebView& view = openWindow();
    for (const char* url : { "https://exam.test/exam.qvt", "https://exam.test/list.xml" }) {
        page(view).navigate({ .url = url });
        run();
    }
    EXPECT_TRUE(machine_.pageEngine().downloads().empty());
    EXPECT_FALSE(controller_->openingSettings());
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/");
}

TEST_F(BrowserWindowTest, OpenDownloadsNeverStartsAProgram)
{
    set("openDownloads", Value(true));
    machine_.workspace().installExecutable("/usr/bin/xdg-open");
    machine_.web().serve("https://exam.test/tool.desktop", { .mimeType = "application/x-desktop", .body = "[Desktop Entry]" });
    machine_.web().serve("https://exam.test/run", { .mimeType = "application/octet-stream", .body = "#!/bin/sh\nrm -rf ~" });
    // Launchers and programs whatever the letter case of their extension.
    machine_.web().serve("https://exam.test/tool.DESKTOP", { .mimeType = "application/x-desktop", .body = "[Desktop Entry]" });
    machine_.web().serve("https://exam.test/setup.Exe", { .mimeType = "application/octet-stream", .body = "MZ" });
    machine_.web().serve("https://exam.test/tool.AppImage", { .mimeType = "application/octet-stream", .body = "ELF" });
    QVTWebView& view = openWindow();
    const char* const urls[] = { "https://exam.test/tool.desktop", "https://exam.test/run",
        "https://exam.test/tool.DESKTOP", "https://exam.test/setup.Exe", "https://exam.test/tool.AppImage" };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        user_.answerAlert(kAlertFirstButtonReturn, "Download Finished");
        page(view).navigate({ .url = url });
        run();
        EXPECT_EQ(user_.unusedAnswers(), 0u) << "told, not opened";
    }
    EXPECT_EQ(MyGlobals::sharedMyGlobals().downloadPath().size(), std::size(urls));
    EXPECT_TRUE(machine_.workspace().startedExecutables().empty()) << "nothing was opened";

    // A document is opened with the desktop's program for it.
    machine_.web().serve("https://exam.test/notes.TXT", { .mimeType = "application/octet-stream", .body = "notes" });
    page(view).navigate({ .url = "https://exam.test/notes.TXT" });
    run();
    ASSERT_EQ(machine_.workspace().startedExecutables().size(), 1u);
    EXPECT_EQ(machine_.workspace().startedExecutables()[0].second,
        std::vector<std::string> { MyGlobals::sharedMyGlobals().downloadPath().back() });
    EXPECT_EQ(user_.unusedAnswers(), 0u) << "each download was told, not opened";
}

TEST_F(BrowserWindowTest, ScriptDialogsGoThroughTheAlertRegistry)
{
    machine_.web().serve("https://exam.test/", { .title = "Quiz" });
    QVTWebView& view = openWindow();
    user_.answerAlert(kAlertFirstButtonReturn, "Quiz");
    page(view).scriptAlert("Time is up");
    run();
    user_.answerAlert(kAlertSecondButtonReturn, "Quiz");
    page(view).scriptConfirm("Submit?");
    run();
    user_.answerAlert(kAlertFirstButtonReturn, "Quiz");
    page(view).scriptConfirm("Submit now?");
    run();
    page(view).scriptPrompt("Name?", "x");
    run();
    const std::vector<HeadlessDialog>& dialogs = page(view).dialogs();
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_TRUE(dialogs[0].answered);
    EXPECT_FALSE(dialogs[1].confirmed);
    EXPECT_TRUE(dialogs[2].confirmed);
    EXPECT_FALSE(dialogs[3].promptAnswer.has_value()) << "prompts are not answered";
    EXPECT_EQ(user_.dialogsShown()[0].informativeText, "Time is up");
    EXPECT_TRUE(controller_->modalAlertWindows().empty());
}

TEST_F(BrowserWindowTest, AConfirmationIsListedAsAnOpenAlertForAsLongAsItIsOpen)
{
    machine_.web().serve("https://exam.test/", { .title = "Quiz" });
    QVTWebView& view = openWindow();
    std::vector<WindowHandle> listedWhileOpen;
    // Answered a while after it opened, the main loop running meanwhile.
    user_.answerModalRun(
        [&](Window& running) {
            listedWhileOpen = controller_->modalAlertWindows();
            EXPECT_TRUE(user_.click(running, "alertButton0")) << user_.lastRefusal();
        },
        std::chrono::milliseconds(100));
    page(view).scriptConfirm("Submit?");
    run();
    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    EXPECT_EQ(listedWhileOpen, std::vector<WindowHandle> { user_.dialogsShown()[0].window });
    ASSERT_EQ(page(view).dialogs().size(), 1u);
    EXPECT_TRUE(page(view).dialogs()[0].confirmed);
    EXPECT_TRUE(controller_->modalAlertWindows().empty()) << "answered, it leaves the list";
}

TEST_F(BrowserWindowTest, InAssessmentModeAConfirmationIsASheetOfItsWindow)
{
    machine_.web().serve("https://exam.test/", { .title = "Quiz" });
    QVTWebView& view = openWindow();
    controller_->setIsAACEnabled(true);
    page(view).scriptConfirm("Submit?");
    run();
    const std::vector<HeadlessOperator::ShownDialog> sheets = user_.pendingSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].parent, windowOf(view).window().handle());
    EXPECT_EQ(sheets[0].messageText, "Quiz\n\nSubmit?");
    ASSERT_TRUE(user_.endSheet(sheets[0].window, kAlertFirstButtonReturn));
    run();
    ASSERT_EQ(page(view).dialogs().size(), 1u);
    EXPECT_TRUE(page(view).dialogs()[0].confirmed);
    controller_->setIsAACEnabled(false);
}

TEST_F(BrowserWindowTest, LogInsAreAskedCountedAndAlwaysAnswered)
{
    machine_.web().serve("https://exam.test/secret",
        { .title = "Secret", .login = HeadlessLogin { .realm = "exam", .user = "anna", .password = "right" } });
    QVTWebView& view = openWindow();
    page(view).navigate({ .url = "https://exam.test/secret" });
    run();
    auto dialog = [this] {
        std::vector<Window*> windows = user_.windowsOfKind(QVTController::kUsernamePasswordDialogWindowKind);
        return windows.empty() ? nullptr : windows[0];
    };
    auto text = [&] {
        return static_cast<const Label*>(dialog()->contentView().findView(QVTController::kUsernamePasswordText))->stringValue();
    };
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(text(), "To proceed, you must log in to\nhttps://exam.test");
    // Every log-in that ends without the page makes the page's load fail: its alert is cancelled.
    for (int failure = 0; failure < 3; ++failure)
        user_.answerAlert(kAlertSecondButtonReturn, "Error Loading Page");
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_NE(dialog(), nullptr);
        if (attempt > 0) {
            EXPECT_NE(text().find("was incorrect"), std::string::npos);
            const auto* user = static_cast<const TextField*>(dialog()->contentView().findView(QVTController::kUsernameField));
            EXPECT_EQ(user->stringValue().view(), "anna") << "the previous user name is offered again";
        }
        ASSERT_TRUE(user_.type(*dialog(), QVTController::kUsernameField, "anna"));
        ASSERT_TRUE(user_.type(*dialog(), QVTController::kPasswordSecureField, "wrong"));
        ASSERT_TRUE(user_.click(*dialog(), QVTController::kUsernamePasswordOKButton));
        run();
    }
    EXPECT_EQ(dialog(), nullptr) << "the fourth challenge is cancelled without a dialog";
    EXPECT_TRUE(hasEvent(page(view), "didFailLoad main provisional -1012"));

    // Dismissing the dialog cancels the challenge.
    page(view).navigate({ .url = "https://exam.test/secret" });
    run();
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(user_.click(*dialog(), QVTController::kUsernamePasswordCancelButton));
    run();
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/");

    // A second log-in while one is open: the first is answered (cancelled), never left waiting.
    QVTWebView& other = openWindow();
    page(view).navigate({ .url = "https://exam.test/secret" });
    run();
    page(other).navigate({ .url = "https://exam.test/secret" });
    run();
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(user_.type(*dialog(), QVTController::kUsernameField, "anna"));
    ASSERT_TRUE(user_.type(*dialog(), QVTController::kPasswordSecureField, "right"));
    ASSERT_TRUE(user_.click(*dialog(), QVTController::kUsernamePasswordOKButton));
    run();
    EXPECT_EQ(other.page().mainFrameURL(), "https://exam.test/secret");
    EXPECT_TRUE(hasEvent(page(view), "didFailLoad main provisional -1012")) << "the replaced log-in was cancelled";
}

TEST_F(BrowserWindowTest, ThePrivateClipboardKeepsExamTextOffTheSystemClipboard)
{
    set("enablePrivateClipboard", Value(true));
    QVTWebView& first = openWindow();
    QVTWebView& second = openWindow();
    page(first).selectText("exam answer");
    EXPECT_TRUE(first.performKeyEquivalent({ .modifiers = { ModifierFlags::kLeftControl }, .characters = "c" }));
    EXPECT_TRUE(machine_.platform().pasteboard.items().empty());
    EXPECT_TRUE(second.performKeyEquivalent({ .modifiers = { ModifierFlags::kLeftControl }, .characters = "v" }));
    EXPECT_EQ(page(second).pastedTexts(), (std::vector<std::string> { "exam answer" }));
    EXPECT_TRUE(machine_.platform().pasteboard.items().empty());
    EXPECT_FALSE(first.performKeyEquivalent({ .modifiers = { ModifierFlags::kLeftControl }, .characters = "C" }));
}

TEST_F(BrowserWindowTest, ReloadFollowsTheSettingsAndAConfirmedReloadClearsTheLearningBookkeeping)
{
    set("newBrowserWindowAllowReload", Value(false));
    QVTWebView& view = openWindow();
    const size_t loads = page(view).events().size();
    view.reload();
    run();
    EXPECT_EQ(page(view).events().size(), loads) << "not allowed: nothing happens";

    set("newBrowserWindowAllowReload", Value(true));
    set("newBrowserWindowShowReloadWarning", Value(true));
    view.notAllowedURLs().push_back("https://other.test/x");
    view.setDismissAll(true);
    user_.answerAlert(kAlertFirstButtonReturn, "Reload Current Page");
    view.reload();
    run();
    EXPECT_TRUE(view.notAllowedURLs().empty());
    EXPECT_FALSE(view.dismissAll());
    EXPECT_GT(page(view).events().size(), loads);
}

// The window's bars, in additional windows (opened while the main window is open).

class BrowserWindowBarsTest : public BrowserWindowTest {
protected:
    void SetUp() override
    {
        BrowserWindowTest::SetUp();
        set("startURL", Value("https://exam.test/"));
        ASSERT_TRUE(machine_.mainEngine().initialize(app_, { .sandboxDisabled = true }, nullptr));
        browser().openMainBrowserWindow(std::nullopt);
        run();
        ASSERT_NE(browser().mainWindow(), nullptr);
    }
    void TearDown() override
    {
        machine_.mainEngine().shutdown();
        BrowserWindowTest::TearDown();
    }

    ClientApp app_ { machine_.mainEngine(), runtime_ };
};

TEST_F(BrowserWindowBarsTest, TheToolbarShowsTheControlsTheSettingsEnable)
{
    using W = QVTBrowserWindow;
    const std::vector<std::string_view> all = { W::kBackButton, W::kForwardButton, W::kToolbarReloadButton,
        W::kZoomPageOutButton, W::kZoomPageInButton, W::kMakeTextSmallerButton, W::kMakeTextLargerButton };
    struct Case {
        const char* name;
        bool enable, hide, navigation, reload;
        int64_t zoomMode;
        bool zoomPage, zoomText;
        std::vector<std::string_view> shown;
    };
    const Case cases[] = {
        { "toolbar off", false, false, true, true, 0, true, true, {} },
        { "toolbar hidden", true, true, true, true, 0, true, true, {} },
        { "everything, page zoom", true, false, true, true, 0, true, true,
            { W::kBackButton, W::kForwardButton, W::kToolbarReloadButton, W::kZoomPageOutButton, W::kZoomPageInButton } },
        { "text zoom", true, false, true, true, 1, true, true,
            { W::kBackButton, W::kForwardButton, W::kToolbarReloadButton, W::kMakeTextSmallerButton,
                W::kMakeTextLargerButton } },
        { "the chosen zoom kind off", true, false, true, true, 0, false, true,
            { W::kBackButton, W::kForwardButton, W::kToolbarReloadButton } },
        { "no navigation, no reload", true, false, false, false, 0, true, false,
            { W::kZoomPageOutButton, W::kZoomPageInButton } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("enableBrowserWindowToolbar", Value(c.enable));
        set("hideBrowserWindowToolbar", Value(c.hide));
        set("newBrowserWindowNavigation", Value(c.navigation));
        set("newBrowserWindowAllowReload", Value(c.reload));
        set("zoomMode", Value(c.zoomMode));
        set("enableZoomPage", Value(c.zoomPage));
        set("enableZoomText", Value(c.zoomText));
        QVTWebView& view = openWindow();
        View& content = windowOf(view).window().contentView();
        View* toolbar = content.findView(W::kToolbar);
        const bool visible = c.enable && !c.hide;
        ASSERT_EQ(toolbar != nullptr, visible);
        for (std::string_view control : all)
            EXPECT_EQ(content.findView(control) != nullptr,
                std::find(c.shown.begin(), c.shown.end(), control) != c.shown.end())
                << control;
        // The toolbar spans the content's top; the page keeps the rest.
        if (toolbar)
            EXPECT_EQ(toolbar->frame(), Rect(0, content.frame().size.height - W::kToolbarHeight,
                                            content.frame().size.width, W::kToolbarHeight));
        EXPECT_EQ(page(view).topInset(), visible ? W::kToolbarHeight : 0);
        // The back-forward list is kept as the back and forward buttons' setting says.
        EXPECT_EQ(page(view).isHistoryEnabled(), c.navigation);
        browser().closeWebView(&view);
        run();
    }
}

TEST_F(BrowserWindowBarsTest, TheToolbarStaysAtTheTopWhenTheWindowChangesSize)
{
    set("enableBrowserWindowToolbar", Value(true));
    QVTWebView& view = openWindow();
    Window& window = windowOf(view).window();
    View* toolbar = window.contentView().findView(QVTBrowserWindow::kToolbar);
    ASSERT_NE(toolbar, nullptr);
    // By the user (or the window manager) ...
    machine_.windowSystem().userMovesWindow(window, Rect(50, 50, 900, 500));
    run();
    EXPECT_EQ(toolbar->frame().maxY(), window.contentView().frame().size.height);
    EXPECT_EQ(toolbar->frame().size.width, 900);
    // ... and by the program, fitting the window to its screen.
    window.setFrame(Rect(50, 50, 700, 5000));
    browser().documentForWindow(window)->browserWindowController().adjustWindowForScreen(window.screen(), false);
    EXPECT_LT(window.frame().size.height, 5000);
    EXPECT_EQ(toolbar->frame().maxY(), window.contentView().frame().size.height);
}

TEST_F(BrowserWindowBarsTest, TheBackAndForwardButtonsFollowTheHistory)
{
    set("enableBrowserWindowToolbar", Value(true));
    QVTWebView& view = openWindow("https://exam.test/a");
    Window& window = windowOf(view).window();
    auto enabled = [&](std::string_view identifier) {
        return window.contentView().find<Button>(identifier)->isEnabled();
    };
    ASSERT_NE(window.contentView().find<Button>(QVTBrowserWindow::kBackButton), nullptr);
    EXPECT_FALSE(enabled(QVTBrowserWindow::kBackButton));
    EXPECT_FALSE(enabled(QVTBrowserWindow::kForwardButton));

    page(view).navigate({ .url = "https://exam.test/b" });
    run();
    EXPECT_TRUE(enabled(QVTBrowserWindow::kBackButton));
    EXPECT_FALSE(enabled(QVTBrowserWindow::kForwardButton));

    ASSERT_TRUE(user_.click(window, QVTBrowserWindow::kBackButton));
    run();
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/a");
    EXPECT_FALSE(enabled(QVTBrowserWindow::kBackButton));
    EXPECT_TRUE(enabled(QVTBrowserWindow::kForwardButton));
    EXPECT_FALSE(user_.click(window, QVTBrowserWindow::kBackButton)) << "disabled";

    ASSERT_TRUE(user_.click(window, QVTBrowserWindow::kForwardButton));
    run();
    EXPECT_EQ(view.page().mainFrameURL(), "https://exam.test/b");

    // The reload button reloads as the web view allows.
    const size_t events = page(view).events().size();
    ASSERT_TRUE(user_.click(window, QVTBrowserWindow::kToolbarReloadButton));
    run();
    EXPECT_TRUE(hasEvent(page(view), "decideNavigation main https://exam.test/b"));
    EXPECT_GT(page(view).events().size(), events);
}

TEST_F(BrowserWindowBarsTest, TheZoomButtonsSetThePagesZoomOrStepItsText)
{
    set("enableBrowserWindowToolbar", Value(true));
    QVTWebView& paged = openWindow();
    Window& pageWindow = windowOf(paged).window();
    ASSERT_TRUE(user_.click(pageWindow, QVTBrowserWindow::kZoomPageInButton));
    ASSERT_TRUE(user_.click(pageWindow, QVTBrowserWindow::kZoomPageInButton));
    ASSERT_TRUE(user_.click(pageWindow, QVTBrowserWindow::kZoomPageOutButton));
    run();
    // Absolute zooms, not steps.
    EXPECT_EQ(page(paged).evaluatedScripts(), std::vector<std::string>({
        "document.documentElement.style.zoom = \"1.5\"", "document.documentElement.style.zoom = \"1.5\"",
        "document.documentElement.style.zoom = \"0.5\"" }));

    set("zoomMode", Value(int64_t(1)));
    QVTWebView& texted = openWindow();
    Window& textWindow = windowOf(texted).window();
    ASSERT_TRUE(user_.click(textWindow, QVTBrowserWindow::kMakeTextLargerButton));
    ASSERT_TRUE(user_.click(textWindow, QVTBrowserWindow::kMakeTextSmallerButton));
    run();
    EXPECT_EQ(page(texted).textSizeChanges(), std::vector<TextSizeChange>({ TextSizeChange::Larger, TextSizeChange::Smaller }));
    EXPECT_TRUE(page(texted).evaluatedScripts().empty());
}

TEST_F(BrowserWindowBarsTest, TheLoadingIndicatorTurnsExactlyWhileALoadRuns)
{
    machine_.web().serve("https://exam.test/secret",
        { .title = "Secret", .login = HeadlessLogin { .realm = "exam", .user = "anna", .password = "right" } });
    for (bool toolbar : { false, true }) {
        SCOPED_TRACE(toolbar ? "in the toolbar" : "without a toolbar");
        set("enableBrowserWindowToolbar", Value(toolbar));
        QVTWebView& view = openWindow();
        QVTBrowserWindow& browserWindow = windowOf(view);
        EXPECT_EQ(browserWindow.progressIndicator(), nullptr) << "the first load ended";

        // The load waits for a log-in.
        page(view).navigate({ .url = "https://exam.test/secret" });
        run();
        std::vector<Window*> dialogs = user_.windowsOfKind(QVTController::kUsernamePasswordDialogWindowKind);
        ASSERT_EQ(dialogs.size(), 1u);
        ProgressIndicator* indicator = browserWindow.progressIndicator();
        ASSERT_NE(indicator, nullptr);
        EXPECT_TRUE(indicator->isAnimating());
        const View* holder = indicator->superview();
        EXPECT_EQ(holder->superview()->identifier(), toolbar ? QVTBrowserWindow::kToolbar : "");
        const Rect inContent = holder->convertToWindow(holder->bounds());
        const Size content = browserWindow.window().contentView().frame().size;
        EXPECT_GT(inContent.minY(), content.height - QVTBrowserWindow::kToolbarHeight) << "at the top";
        EXPECT_GT(inContent.minX(), content.width / 2) << "at the right";

        // Refused: the load fails, and the indicator goes.
        user_.answerAlert(kAlertSecondButtonReturn, "Error Loading Page");
        ASSERT_TRUE(user_.click(*dialogs[0], QVTController::kUsernamePasswordCancelButton));
        run();
        EXPECT_EQ(browserWindow.progressIndicator(), nullptr);
        browser().closeWebView(&view);
        run();
    }
}

TEST_F(BrowserWindowTest, ADatabaseQuotaIsRaisedWhereTheOriginCanTakeOneAndLoggedWhereNot)
{
    QVTWebView& view = openWindow();
    page(view).scriptExceedsDatabaseQuota("drafts", true);
    run();
    EXPECT_EQ(page(view).databaseQuota(), 5242880u);
    page(view).scriptExceedsDatabaseQuota("answers", false);
    run();
    EXPECT_EQ(countLogged("Could not increase quota to 5242880 bytes for database answers"), 1u);
    EXPECT_EQ(countLogged("Could not increase quota"), 1u);
}

// Settings links against loopback servers.

class SettingsLinkTest : public BrowserWindowTest {
protected:
    void SetUp() override
    {
        BrowserWindowTest::SetUp();
        set("examSessionReconfigureAllow", Value(true));
    }
    static std::string fixture(const std::string& name)
    {
        return std::string(LORVANE_FIXTURES_DIR) + "/settings-files/" + name;
    }
    void serveSettings(const testing::HttpTestServer& server, const std::string& file)
    {
        server.setAnswer({ { "status", 200 }, { "bodyFile", fixture(file) },
            { "headers", { { "Content-Type", "application/qvt" } } } });
    }
};

TEST_F(SettingsLinkTest, AQvtLinkToASettingsFileIsFetchedOverHttpAndStored)
{
    testing::HttpTestServer server;
    serveSettings(server, "exam-plnd.qvt");
    std::string link = server.url("/exam.qvt", "qvt");
    controller_->applicationOpenURLs({ link });
    EXPECT_TRUE(controller_->openingSettings());
    EXPECT_TRUE(browser().directConfigDownloadAttempted());
    ASSERT_TRUE(runUntil([&] { return !browser().directConfigDownloadAttempted(); }));
    const std::optional<nlohmann::json> request = server.request(1);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["path"], "/exam.qvt");
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), "exam.qvt");
    EXPECT_FALSE(store().secureStringForKey(prefixKey("startURL")).value_or("").empty());
}

// Whoever holds the browser controller (the preferences window, the main
// page's engine) holds the one in use after a settings link's settings are
// stored: it is reset in place, never replaced.
TEST_F(SettingsLinkTest, TheBrowserControllerHeldBeforeASettingsLinkIsTheOneInUseAfterIt)
{
    QVTBrowserController& held = browser().browserController();
    held.setBrowserExamKey(Data(32, 0x11));
    testing::HttpTestServer server;
    serveSettings(server, "exam-plnd.qvt");
    controller_->applicationOpenURLs({ server.url("/exam.qvt", "qvt") });
    ASSERT_TRUE(runUntil([&] { return !browser().directConfigDownloadAttempted(); }));
    ASSERT_FALSE(controller_->openingSettings());
    ASSERT_EQ(&browser().browserController(), &held);
    EXPECT_EQ(held.delegate(), static_cast<QVTBrowserControllerDelegate*>(&browser()));
    // The new settings' key, read afresh.
    EXPECT_EQ(held.browserExamKey(), store().secureDataForKey("org_tarnwick_currentData"));
    EXPECT_NE(held.browserExamKey(), Data(32, 0x11));
}

TEST_F(SettingsLinkTest, ALinkThatIsNoSettingsFileOpensTheTemporaryWindow)
{
    machine_.web().serve("http://configs.test/start", { .title = "Log in" });
    controller_->applicationOpenURLs({ "qvt://configs.test/start" });
    run();
    QVTWebView* temporary = browser().temporaryWebView();
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->page().mainFrameURL(), "http://configs.test/start");
    EXPECT_EQ(temporary->originalURL(), "qvt://configs.test/start");
    ASSERT_EQ(browser().openBrowserWindows().size(), 1u);
    EXPECT_EQ(browser().openBrowserWindows()[0]->level(), 28) << "elevated (no switching to applications), one above as a panel";

    // A second link while the window is open is ignored.
    controller_->applicationOpenURLs({ "qvt://configs.test/other" });
    run();
    EXPECT_EQ(browser().openBrowserWindows().size(), 1u);
    EXPECT_FALSE(controller_->openingSettings());
}

TEST_F(SettingsLinkTest, ALinkDuringAnExamWithAQuitPasswordIsRefusedWithAnAlert)
{
    set("hashedQuitPassword", Value("0123"));
    set("examSessionReconfigureAllow", Value(false));
    user_.answerAlert(kAlertFirstButtonReturn, "Loading New QVT Settings Not Allowed!");
    controller_->applicationOpenURLs({ "qvts://configs.test/exam.qvt" });
    run();
    EXPECT_EQ(user_.unusedAnswers(), 0u);
    EXPECT_FALSE(controller_->openingSettings());
    EXPECT_FALSE(browser().directConfigDownloadAttempted());
}

TEST_F(SettingsLinkTest, AnOversizedSettingsReplyIsRefusedUnreadAndTheLinkGoesOnInAWindow)
{
    testing::HttpTestServer server;
    server.setAnswer({ { "status", 200 }, { "bodyBytes", 64 * 1024 * 1024 } });
    controller_->applicationOpenURLs({ server.url("/big.qvt", "qvt") });
    ASSERT_TRUE(runUntil([&] { return browser().temporaryWebView() != nullptr; }));
    run();
    // Refused as too large over http, then over https (which this server does not speak): the
    // window tries the https URL, where the user could log in.
    EXPECT_TRUE(hasEvent(page(*browser().temporaryWebView()), "decideNavigation main " + server.url("/big.qvt", "https")));
    EXPECT_TRUE(controller_->openingSettings()) << "the link is still being opened";
}

TEST_F(SettingsLinkTest, ADirectDownloadsLogInIsAskedCountedAndEnded)
{
    testing::HttpTestServer server;
    server.setAnswer({ { "status", 401 }, { "body", "who are you" },
        { "headers", { { "WWW-Authenticate", "Basic realm=\"exams\"" } } } });
    auto dialog = [this] {
        std::vector<Window*> windows = user_.windowsOfKind(QVTController::kUsernamePasswordDialogWindowKind);
        return windows.empty() ? nullptr : windows[0];
    };
    auto text = [&] {
        return static_cast<const Label*>(dialog()->contentView().findView(QVTController::kUsernamePasswordText))->stringValue();
    };
    controller_->applicationOpenURLs({ server.url("/secret.qvt", "qvt") });
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
        EXPECT_EQ(text().find("was incorrect") != std::string::npos, attempt > 0) << text();
        ASSERT_TRUE(user_.type(*dialog(), QVTController::kUsernameField, "anna"));
        ASSERT_TRUE(user_.type(*dialog(), QVTController::kPasswordSecureField, "wrong"));
        ASSERT_TRUE(user_.click(*dialog(), QVTController::kUsernamePasswordOKButton));
    }
    // The fourth refusal ends the link without asking again.
    ASSERT_TRUE(runUntil([&] { return !controller_->openingSettings(); }));
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_TRUE(server.request(4));
    EXPECT_EQ(testing::HttpTestServer::header(*server.request(4), "Authorization"), "Basic YW5uYTp3cm9uZw==");
    EXPECT_EQ(server.requestCount(), 4);

    // A cancelled log-in ends the link at once.
    controller_->applicationOpenURLs({ server.url("/secret.qvt", "qvt") });
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
    ASSERT_TRUE(user_.click(*dialog(), QVTController::kUsernamePasswordCancelButton));
    run();
    EXPECT_FALSE(controller_->openingSettings());
    EXPECT_FALSE(browser().directConfigDownloadAttempted());
    EXPECT_EQ(server.requestCount(), 5);
}

TEST_F(SettingsLinkTest, APageInsteadOfSettingsIsOpenedAgainInTheTemporaryWindow)
{
    testing::HttpTestServer server;
    server.setAnswer({ { "status", 200 }, { "body", "<html>log in first</html>" },
        { "headers", { { "Content-Type", "text/html" } } } });
    // In the window the server sends the user to its log-in page.
    machine_.web().serve(server.url("/exam.qvt"), { .redirectTo = server.url("/login") });
    machine_.web().serve(server.url("/login"), { .title = "Log in" });
    controller_->applicationOpenURLs({ server.url("/exam.qvt", "qvt") });
    ASSERT_TRUE(runUntil([&] { return browser().temporaryWebView() != nullptr; }));
    run();
    EXPECT_EQ(browser().temporaryWebView()->page().mainFrameURL(), server.url("/login"));
    EXPECT_EQ(browser().temporaryWebView()->originalURL(), server.url("/exam.qvt"));
    EXPECT_FALSE(browser().directConfigDownloadAttempted());
    EXPECT_TRUE(controller_->openingSettings());
}

// The direct download of a "qvts" link trusts the server as the interception
// layer does: through the settings' embedded certificates.
class QvtsSettingsLinkTest : public SettingsLinkTest {
protected:
    // Starts an https server with a certificate of its own and embeds, as a
    // TLS certificate, either that one or another, then opens a link to it.
    void openQvtsLink(bool embedServersCertificate)
    {
        for (const char* name : { "server", "other" })
            ASSERT_TRUE(openssl_.makeSelfSigned(name, "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" }))
                << openssl_.lastFailure();
        const Data certificate = openssl_.read(embedServersCertificate ? "server.der" : "other.der");
        set("embeddedCertificates", Value(Value::Array { Value(Value::Dictionary { { "type", Value(int64_t(0)) },
            { "name", Value("exam server") }, { "certificateDataBase64", Value(base64::encode(certificate)) } }) }));
        browser().browserController().conditionallyInitCustomHTTPProtocol();
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);
        https_ = std::make_unique<testing::HttpTestServer>(
            openssl_.path("server.pem").string(), openssl_.path("server.key").string());
        serveSettings(*https_, "exam-plnd.qvt");
        controller_->applicationOpenURLs({ https_->url("/exam.qvt", "qvts") });
    }

    testing_support::OpensslPeer openssl_;
    std::unique_ptr<testing::HttpTestServer> https_;
};

TEST_F(QvtsSettingsLinkTest, AServerWhoseCertificateIsEmbeddedIsTrusted)
{
    openQvtsLink(true);
    ASSERT_TRUE(runUntil([&] { return !browser().directConfigDownloadAttempted(); }));
    ASSERT_TRUE(https_->request(1));
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), "exam.qvt");
}

TEST_F(QvtsSettingsLinkTest, AServerWhoseCertificateIsNotEmbeddedIsRefusedInTheHandshake)
{
    openQvtsLink(false);
    // The link goes on to the temporary window, where the page engine decides.
    ASSERT_TRUE(runUntil([&] { return browser().temporaryWebView() != nullptr; }));
    EXPECT_EQ(https_->requestCount(), 0);
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), std::nullopt);
}

}
}
