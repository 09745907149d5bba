#include "URLFilterStoreTest.h"
#include "app/QVTController.h"
#include "app/QVTDockController.h"
#include "app/QVTDockItemMenu.h"
#include "app/QVTScreen.h"
#include "app/headless/HeadlessMonitoring.h"
#include "app/headless/HeadlessPreferencesController.h"
#include "browser/CustomHTTPProtocol.h"
#include "browser/ClientApp.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTBrowserWindowController.h"
#include "browser/QVTOSXBrowserController.h"
#include "browser/QVTWebView.h"
#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "platform/core/NotificationCenter.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/headless/HeadlessMediaAccess.h"
#include "platform/core/Paths.h"
#include "platform/headless/HeadlessPage.h"
#include "platform/headless/HeadlessPageEngine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/ui/Label.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lorvane {
namespace {

using MenuEntry = QVTOSXBrowserController::MenuEntry;

// The window manager of an application controller on the headless machine,
// its main engine started with the program's hooks, an exam's settings in memory.
class QVTOSXBrowserControllerTest : public testing_support::URLFilterStoreTest {
protected:
    void SetUp() override
    {
        URLFilterStoreTest::SetUp();
        machine_.setFailureHandler([](const std::string& problem) { ADD_FAILURE() << problem; });
        machine_.web().serve("https://exam.test/", { .title = "Exam", .frames = { "https://exam.test/a" } });
        machine_.web().serve("https://exam.test/a", {});
        machine_.web().serve("https://exam.test/link", {});
        machine_.web().serve("https://exam.test/restart", {});
        machine_.web().serve("https://exam.test/quit", {});
        machine_.web().serve("https://exam.test/help", { .title = "Help" });
        machine_.web().serve("https://exam.test/notes", { .title = "Notes" });
        machine_.web().serve("https://exam.test/notes2", { .title = "More notes" });
        set("startURL", Value("https://exam.test/"));
        ASSERT_TRUE(machine_.mainEngine().initialize(app_, { .sandboxDisabled = true }, nullptr));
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
        machine_.mainEngine().shutdown();
        controller_.reset();
        URLFilterStoreTest::TearDown();
    }

    void set(std::string_view name, Value value) { store().setSecureObject(std::move(value), prefixKey(name)); }
    void run() { runtime_.runUntilIdle(); }
    QVTOSXBrowserController& browser() { return static_cast<QVTOSXBrowserController&>(controller_->browserController()); }
    HeadlessMainEngine& engine() { return machine_.mainEngine(); }
    std::string pageURL()
    {
        const std::optional<EngineBrowser> page = browser().mainEngineBrowser();
        return page ? engine().frameURL(engine().mainFrame(*page)) : std::string();
    }

    HeadlessOperator& user() { return machine_.theOperator(); }
    // Opens the main window: it shows no exam page, but the alert "The exam
    // page cannot be shown" with `reason`, which the log repeats.
    void expectNoExamPage(const std::string& reason)
    {
        user().answerAlert(kAlertFirstButtonReturn, "The exam page cannot be shown");
        browser().openMainBrowserWindow(std::nullopt);
        run();
        EXPECT_FALSE(browser().mainEngineBrowser());
        EXPECT_TRUE(engine().browsers().empty());
        EXPECT_EQ(user().unusedAnswers(), 0u);
        ASSERT_FALSE(user().dialogsShown().empty());
        EXPECT_NE(user().dialogsShown().back().informativeText.find(reason), std::string::npos);
        EXPECT_EQ(countLogged("The exam page cannot be shown: " + reason), 1u);
    }
    // The loads of the exam page in the main window.
    long mainPageLoads()
    {
        return std::count_if(machine_.mainEngine().contexts().begin(), machine_.mainEngine().contexts().end(),
            [](const HeadlessScriptContext& context) { return context.url == "https://exam.test/"; });
    }
    // An additional window showing `url` (its page has loaded).
    QVTWebView& openWindow(const std::string& url)
    {
        QVTWebView* view = browser().openAndShowWebView();
        EXPECT_NE(view, nullptr);
        view->page().load({ .url = url });
        run();
        return *view;
    }
    long loadsOf(QVTWebView& view, const std::string& url)
    {
        const auto& sent = machine_.pageEngine().headlessPage(&view.page())->sentRequests();
        return std::count_if(
            sent.begin(), sent.end(), [&](const HeadlessSentRequest& request) { return request.request.url == url; });
    }
    Window& windowOf(QVTWebView& view) { return *machine_.platform().windowSystem.window(view.hostWindow()); }
    // The open-windows menu as the dock shows it: the entries' titles (a
    // separator as "-"), and the checked ones.
    std::vector<std::string> dockMenuTitles() const
    {
        std::vector<std::string> titles;
        const std::shared_ptr<QVTDockItemMenu> menu = controller_->browserController().openBrowserWindowsWebViewsMenu();
        for (size_t i = menu->firstShownItem(); i < menu->numberOfItems(); ++i)
            titles.push_back(menu->items()[i].separator ? "-"
                                                        : menu->items()[i].title + (menu->items()[i].checked ? " *" : ""));
        return titles;
    }

    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    HeadlessMediaAccess mediaAccess_;
    ClientApp app_ { machine_.mainEngine(), runtime_ };
    HeadlessMonitoring monitoring_;
    NotificationCenter center_;
    std::unique_ptr<QVTController> controller_;
    std::vector<std::string> posted_;
    NotificationCenter::Observation observation_;
};

TEST_F(QVTOSXBrowserControllerTest, TheMainWindowOpensOnTheStartURLWithTheEngineInIt)
{
    browser().openMainBrowserWindow(std::nullopt);
    Window* window = browser().mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(browser().mainBrowserWindow(), window->handle());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->collectionBehavior(), 4368u);
    EXPECT_EQ(window->sharingType(), WindowSharingType::ReadOnly);
    EXPECT_EQ(window->style(), WindowStyle::Titled);
    EXPECT_EQ(browser().activeBrowserWindow(), window);
    EXPECT_FALSE(controller_->startingAsExam());
    EXPECT_FALSE(browser().mainEngineBrowser()) << "the engine starts on a later turn of the main loop";

    run();
    ASSERT_TRUE(browser().mainEngineBrowser());
    ASSERT_EQ(engine().browsers().size(), 1u);
    EXPECT_EQ(engine().browsers()[0].host, window->handle());
    EXPECT_EQ(engine().browsers()[0].bounds.size, window->contentRect().size);
    EXPECT_EQ(pageURL(), "https://exam.test/");
    EXPECT_EQ(engine().contexts().size(), 2u);
    // The exam page runs in the main engine only: no page of the other windows' engine, so no
    // request of the main page carries request-hash headers.
    EXPECT_TRUE(machine_.pageEngine().pages().empty());

    const std::vector<MenuEntry>& menu = browser().menuEntries();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].kind, MenuEntry::Kind::Placeholder);
    EXPECT_EQ(menu[1].title, "Main Browser Window");
    EXPECT_EQ(menu[1].imageName, "ExamIcon");
    EXPECT_TRUE(menu[1].checked);
}

TEST_F(QVTOSXBrowserControllerTest, WhileAnUpdateDownloadsTheMainWindowShowsItsProgressAndAFailedOneOpensThePage)
{
    controller_->setUpdateAvailableForTesting(true);
    browser().openMainBrowserWindow("https://exam.test/link");
    run();
    ASSERT_NE(browser().updateTextField(), nullptr);
    EXPECT_FALSE(browser().mainEngineBrowser()) << "no exam page while the update downloads";
    runtime_.advanceBy(std::chrono::seconds(2));
    EXPECT_FALSE(browser().mainEngineBrowser());

    controller_->setUpdateAvailableForTesting(false);
    browser().updateDownloadFailed();
    EXPECT_EQ(browser().updateTextField(), nullptr);
    run();
    ASSERT_TRUE(browser().mainEngineBrowser());
    EXPECT_EQ(pageURL(), "https://exam.test/link");
    EXPECT_TRUE(controller_->startingAsExam());
    const Window* window = browser().mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(engine().browsers().size(), 1u);
    EXPECT_EQ(engine().browsers()[0].host, window->handle());

    // Told again, or with no progress shown: nothing more opens.
    browser().updateDownloadFailed();
    run();
    EXPECT_EQ(engine().browsers().size(), 1u);
}

TEST_F(QVTOSXBrowserControllerTest, TheEngineGoesIntoTheMainWindowEvenWhenAnotherBecameActiveMeanwhile)
{
    browser().openMainBrowserWindow(std::nullopt);
    std::unique_ptr<Window> other = machine_.platform().windowSystem.createWindow({ "Other", Rect(0, 0, 300, 200) });
    browser().setActiveBrowserWindow(other.get());
    run();
    ASSERT_EQ(engine().browsers().size(), 1u);
    EXPECT_EQ(engine().browsers()[0].host, browser().mainBrowserWindow());
    browser().setActiveBrowserWindow(nullptr);
}

TEST_F(QVTOSXBrowserControllerTest, ALaunchLinksAssessmentURLOpensAndMarksTheStartAsAnExam)
{
    browser().openMainBrowserWindow("https://exam.test/link");
    EXPECT_TRUE(controller_->startingAsExam());
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/link");

    // The start URL's own text, even as another string, is no launch link.
    browser().closeAllBrowserWindows();
    browser().resetBrowser();
    browser().openMainBrowserWindow(std::string("https://exam.") + "test/");
    EXPECT_FALSE(controller_->startingAsExam());
}

TEST_F(QVTOSXBrowserControllerTest, AStartURLThatIsEmptyOrNoURLGivesAnAlertAndNoPage)
{
    for (const char* startURL : { "", "exam test" }) {
        SCOPED_TRACE(startURL);
        set("startURL", Value(startURL));
        machine_.theOperator().answerAlert(kAlertFirstButtonReturn, "The exam page cannot be shown");
        browser().openMainBrowserWindow(std::nullopt);
        run();
        EXPECT_FALSE(browser().mainEngineBrowser());
        EXPECT_TRUE(engine().browsers().empty());
        browser().closeAllBrowserWindows();
        browser().resetBrowser();
    }
    EXPECT_EQ(machine_.theOperator().dialogsShown().back().informativeText, "The start URL \"exam test\" is not a URL.");
}

TEST_F(QVTOSXBrowserControllerTest, AnEngineThatCannotMakeTheBrowserIsReportedToTheUser)
{
    engine().setBrowserCreationFails(true);
    machine_.theOperator().answerAlert(kAlertFirstButtonReturn, "The exam page cannot be shown");
    browser().openMainBrowserWindow(std::nullopt);
    run();
    EXPECT_FALSE(browser().mainEngineBrowser());
    EXPECT_EQ(machine_.theOperator().unusedAnswers(), 0u);
}

// Settings that pin or embed certificates never run on the system's trust:
// without the interception layer (the program's proxy did not start) the
// exam page does not open, and the candidate and the log are told why.
TEST_F(QVTOSXBrowserControllerTest, SettingsThatPinCertificatesOpenNoExamPageWithoutTheInterceptionLayer)
{
    class StartingLayer final : public CustomHTTPProtocol::Layer {
    public:
        bool start() override { return true; }
        void stop() override { }
        QNSURLSessionDemux* demux() override { return nullptr; }
    } layer;
    set("pinEmbeddedCertificates", Value(true));
    browser().resetBrowser();
    expectNoExamPage("The exam's settings pin or embed certificates");

    // With the layer the same settings open the page.
    browser().closeAllBrowserWindows();
    CustomHTTPProtocol::installLayer(&layer);
    browser().resetBrowser();
    browser().openMainBrowserWindow(std::nullopt);
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/");
    CustomHTTPProtocol::installLayer(nullptr);
}

// An engine that would send a redirected request before its target is judged
// (the desktop's without the program's proxy) opens no exam page while the
// content filter is on: the alert and the log say why.
TEST_F(QVTOSXBrowserControllerTest, AContentFilterOpensNoExamPageOnAnEngineThatSendsRedirectsUnjudged)
{
    engine().setCapabilities({ .judgesRequestsBeforeSending = false });
    set("URLFilterEnable", Value(true));
    set("URLFilterEnableContentFilter", Value(true));
    set("URLFilterRules", Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
        { "expression", Value("exam.test") }, { "regex", Value(false) }, { "action", Value(int64_t { 1 }) } }) }));
    browser().updateFilterRules();
    expectNoExamPage("The exam's settings filter every request of the exam page, but the program's proxy that judges "
                     "each request and redirect before it is sent could not start.");

    // The filter without its content filter judges navigations alone, which
    // the engine asks about first: the page opens.
    browser().closeAllBrowserWindows();
    set("URLFilterEnableContentFilter", Value(false));
    browser().updateFilterRules();
    browser().openMainBrowserWindow(std::nullopt);
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/");

    // With an engine that judges every request first, the content filter opens it too.
    browser().closeAllBrowserWindows();
    engine().setCapabilities({});
    set("URLFilterEnableContentFilter", Value(true));
    browser().updateFilterRules();
    browser().openMainBrowserWindow(std::nullopt);
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/");
}

TEST_F(QVTOSXBrowserControllerTest, AFullScreenElevatedMainWindowIsBorderlessOnTheWholeScreenAtLevel27)
{
    set("browserViewMode", Value(int64_t { 1 }));
    set("blockWindowCaptureEnforced", Value(true));
    store().setSecureObject(Value(true), "org_tarnwick_elevateWindowLevels");
    browser().openMainBrowserWindow(std::nullopt);
    Window* window = browser().mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(browser().mainBrowserWindowIsFullScreen());
    EXPECT_EQ(window->style(), WindowStyle::Borderless);
    EXPECT_EQ(window->level(), 27);
    EXPECT_EQ(window->sharingType(), WindowSharingType::None);
    ASSERT_TRUE(browser().mainScreen());
    EXPECT_EQ(window->frame(), browser().mainScreen()->frame);
    EXPECT_EQ(window->frame(), Rect(0, 0, 1440, 900));
}

TEST_F(QVTOSXBrowserControllerTest, TheLevelTableGivesEveryWindowItsLevel)
{
    struct Case {
        bool elevated, fullScreen, isMain, assessment, panel;
        int level;
    };
    const Case cases[] = {
        { true, true, true, false, false, 27 },
        { true, true, false, true, false, 27 },
        { true, true, false, false, false, 28 },
        { true, true, false, false, true, 29 },
        { true, false, false, false, false, 27 },
        { true, false, true, false, true, 28 },
        { false, true, true, false, false, 0 },
        { false, true, false, false, false, 1 },
        { false, true, false, false, true, 2 },
        { false, false, false, false, false, 0 },
        { false, false, true, true, true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.elevated << c.fullScreen << c.isMain << c.assessment << c.panel);
        EXPECT_EQ(
            QVTOSXBrowserController::levelForBrowserWindow(c.elevated, c.fullScreen, c.isMain, c.assessment, c.panel),
            c.level);
    }
}

TEST_F(QVTOSXBrowserControllerTest, AQuitLinkInTheMainPageQuitsAndAProhibitedURLIsRefusedWithTheFilterOn)
{
    set("quitURL", Value("https://exam.test/quit"));
    set("quitURLConfirm", Value(false));
    set("URLFilterEnable", Value(true));
    set("URLFilterRules", Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
        { "expression", Value("exam.test") }, { "regex", Value(false) }, { "action", Value(int64_t { 1 }) } }) }));
    machine_.web().serve("https://evil.test/", {});
    browser().updateFilterRules();
    browser().openMainBrowserWindow(std::nullopt);
    run();
    ASSERT_EQ(pageURL(), "https://exam.test/");
    const EngineFrame main = engine().mainFrame(*browser().mainEngineBrowser());

    engine().userNavigates(main, "https://evil.test/");
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/");

    posted_.clear();
    engine().userNavigates(main, "https://exam.test/quit");
    run();
    EXPECT_EQ(posted_, std::vector<std::string>({ "requestQuitNotification" }));
    EXPECT_EQ(pageURL(), "https://exam.test/");
}

TEST_F(QVTOSXBrowserControllerTest, ALaunchLinksPageShowsWithTheFilterOnAndNoStartURL)
{
    QVTSessionState::resetForTesting();
    set("startURL", Value(""));
    set("URLFilterEnable", Value(true));
    set("URLFilterRules", Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
        { "expression", Value("cdn.test") }, { "regex", Value(false) }, { "action", Value(int64_t { 1 }) } }) }));
    machine_.web().serve("https://evil.test/", {});
    browser().updateFilterRules();
    browser().openMainBrowserWindow("https://exam.test/link");
    run();
    ASSERT_EQ(pageURL(), "https://exam.test/link");
    EXPECT_TRUE(QVTSessionState::blockedDomains().empty());

    const EngineFrame main = engine().mainFrame(*browser().mainEngineBrowser());
    engine().userNavigates(main, "https://evil.test/");
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/link") << "the filter still refuses what no rule allows";

    // A later start from the settings: the link's page is no start of its own any more.
    browser().closeAllBrowserWindows();
    browser().resetBrowser();
    set("startURL", Value("https://exam.test/a"));
    browser().updateFilterRules();
    browser().openMainBrowserWindow(std::nullopt);
    run();
    ASSERT_EQ(pageURL(), "https://exam.test/a");
    engine().userNavigates(engine().mainFrame(*browser().mainEngineBrowser()), "https://exam.test/link");
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/a");
}

TEST_F(QVTOSXBrowserControllerTest, BackToStartLoadsTheRestartURLOrTheStartURLOrNothing)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    const EngineFrame main = engine().mainFrame(*browser().mainEngineBrowser());
    engine().userNavigates(main, "https://exam.test/link");
    run();

    browser().backToStartCommand();
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/link") << "no restart URL: nothing loads";

    set("restartExamURL", Value("https://exam.test/restart"));
    browser().backToStartCommand();
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/restart");

    set("restartExamUseStartURL", Value(true));
    browser().backToStartCommand();
    run();
    EXPECT_EQ(pageURL(), "https://exam.test/");
}

TEST_F(QVTOSXBrowserControllerTest, CyclingWithOneWindowSelectsItAndResetEmptiesTheListAndForgetsTheKeys)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    Window* window = browser().mainWindow();
    browser().setActiveBrowserWindow(nullptr);
    browser().activateNextOpenWindow();
    EXPECT_EQ(browser().activeBrowserWindow(), window);
    browser().activatePreviousOpenWindow();
    EXPECT_EQ(browser().activeBrowserWindow(), window);

    store().setSecureObject(Value(Data(32, 1)), kBrowserExamKeyKey);
    ASSERT_EQ(browser().browserExamKey(), Data(32, 1));
    store().setSecureObject(Value(Data(32, 2)), kBrowserExamKeyKey);
    EXPECT_EQ(browser().browserExamKey(), Data(32, 1)) << "cached";

    browser().closeAllBrowserWindows();
    run();
    EXPECT_EQ(browser().mainWindow(), nullptr);
    EXPECT_TRUE(engine().browsers()[0].closed);
    browser().resetBrowser();
    EXPECT_TRUE(browser().openBrowserWindows().empty());
    EXPECT_EQ(browser().menuEntries().size(), 1u);
    EXPECT_EQ(browser().browserExamKey(), Data(32, 2));
    browser().activateNextOpenWindow();
    EXPECT_EQ(browser().activeBrowserWindow(), nullptr);

    // A new session opens its window and engine browser again.
    browser().openMainBrowserWindow(std::nullopt);
    run();
    EXPECT_EQ(engine().browsers().size(), 2u);
    EXPECT_EQ(pageURL(), "https://exam.test/");
}

TEST_F(QVTOSXBrowserControllerTest, TheVisibleFrameLeavesTheDockOnTheMainWindowsScreen)
{
    const Screen screen { 1, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875) };
    set("showTaskBar", Value(false));
    EXPECT_EQ(browser().visibleFrameForScreen(screen), Rect(0, 0, 1440, 875));
    set("showTaskBar", Value(true));
    EXPECT_EQ(browser().visibleFrameForScreen(screen), Rect(0, 40, 1440, 835));
    set("taskBarHeight", Value(52.5));
    EXPECT_EQ(browser().visibleFrameForScreen(screen), Rect(0, 52.5, 1440, 822.5));
    EXPECT_EQ(browser().visibleFrameForScreen(std::nullopt), Rect());
}

TEST_F(QVTOSXBrowserControllerTest, TheFirstWindowBecomingMainAfterTheRequestReinforcesKioskModeOnce)
{
    browser().setReinforceKioskModeRequested(true);
    browser().openMainBrowserWindow(std::nullopt);
    EXPECT_EQ(std::count(posted_.begin(), posted_.end(), "requestReinforceKioskMode"), 1);
    EXPECT_FALSE(browser().reinforceKioskModeRequested());
    browser().openWindowSelected(browser().mainWindow());
    EXPECT_EQ(std::count(posted_.begin(), posted_.end(), "requestReinforceKioskMode"), 1);
}

TEST_F(QVTOSXBrowserControllerTest, AWindowIsFittedIntoTheVisibleAreaOrMovedBack)
{
    struct Case {
        const char* name;
        Rect frame;
        bool moveBack;
        Rect expected;
    };
    const Rect area(0, 40, 1440, 835);
    const Case cases[] = {
        { "fits already", Rect(100, 100, 800, 600), false, Rect(100, 100, 800, 600) },
        { "taller: cut at the bottom", Rect(100, 100, 800, 1000), false, Rect(100, 40, 800, 835) },
        { "wider: cut at the left", Rect(100, 100, 2000, 600), false, Rect(0, 100, 1440, 600) },
        { "top below 22 points over the bottom: lifted", Rect(100, -580, 800, 600), false, Rect(100, 40, 800, 600) },
        { "top 22 points over the bottom: stays", Rect(100, -538, 800, 600), false, Rect(100, -538, 800, 600) },
        { "moved back", Rect(2000, 300, 800, 600), true, Rect(0, 40, 800, 835) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVTBrowserWindowController::fittedFrame(c.frame, area, c.moveBack), c.expected);
    }
}


TEST_F(QVTOSXBrowserControllerTest, TheMainWindowsToolbarAndTitleFollowItsSettings)
{
    set("allowBrowsingBackForward", Value(true));
    set("browserWindowAllowReload", Value(false));
    browser().openMainBrowserWindow(std::nullopt);
    ASSERT_NE(browser().mainBrowserWindowDocument(), nullptr);
    QVTBrowserWindowController& windowController = browser().mainBrowserWindowDocument()->browserWindowController();
    EXPECT_EQ(windowController.toolbar().maintainsBackForwardListKey, "org_tarnwick_QVT_allowBrowsingBackForward");
    EXPECT_TRUE(windowController.toolbar().backForwardButtonsShown);
    EXPECT_FALSE(windowController.toolbar().reloadButtonShown);
    EXPECT_FALSE(browser().mainBrowserWindowDocument()->isDocumentEdited());

    const std::string version = MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value();
    EXPECT_EQ(windowController.windowTitleForDocumentDisplayName(true), "");
    EXPECT_EQ(windowController.windowTitleForDocumentDisplayName(false), "Lorvane " + version);
}

TEST_F(QVTOSXBrowserControllerTest, AWindowOnAnActiveScreenIsFittedAndOneOnAnInactiveScreenGoesBack)
{
    set("showTaskBar", Value(false));
    browser().openMainBrowserWindow(std::nullopt);
    Window* window = browser().mainWindow();
    QVTBrowserWindowController& windowController = browser().mainBrowserWindowDocument()->browserWindowController();
    const std::optional<Screen> screen = window->screen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(windowController.previousScreen(), screen);

    // Taller than its screen's visible area: cut to it, and the main window's screen is announced.
    posted_.clear();
    window->setFrame(Rect(100, 100, 800, 2000));
    windowController.windowDidChangeScreen(true);
    EXPECT_EQ(window->frame(), Rect(100, screen->visibleFrame.origin.y, 800, screen->visibleFrame.size.height));
    EXPECT_EQ(posted_, std::vector<std::string>({ "mainScreenChanged" }));

    // Dropped on an inactive screen: back to the previous screen's origin and height, width kept.
    posted_.clear();
    window->setFrame(Rect(3000, 200, 700, 500));
    windowController.windowDidChangeScreen(false);
    EXPECT_EQ(window->frame(), Rect(screen->visibleFrame.origin.x, screen->visibleFrame.origin.y, 700,
                                   screen->visibleFrame.size.height));
    EXPECT_TRUE(posted_.empty());
}

TEST_F(QVTOSXBrowserControllerTest, ADraggedWindowIsWatchedUntilDroppedThenFittedOrSentBackFromAnInactiveScreen)
{
    set("showTaskBar", Value(false));
    HeadlessDisplays::DisplaySpec external;
    external.size = { 1280, 1024 };
    const DisplayId second = machine_.displays().connectDisplay(external);
    run();
    browser().openMainBrowserWindow(std::nullopt);
    run();
    // An additional window: the main window goes back wherever it is dragged.
    ASSERT_NE(browser().openAndShowWebView(), nullptr);
    run();
    Window& window = *browser().openBrowserWindows().back();
    ASSERT_NE(&window, browser().mainWindow());
    QVTBrowserWindowController& windowController = browser().documentForWindow(window)->browserWindowController();
    const std::optional<Screen> first = window.screen();
    ASSERT_TRUE(first);
    // Taller than either screen.
    window.setFrame(Rect(100, 100, 800, 1200));

    // The watcher runs while the button is down; a fit waits for the drop.
    ASSERT_TRUE(machine_.theOperator().beginDrag(window));
    run();
    EXPECT_TRUE(windowController.windowWatcherRunning());
    const Point grip = machine_.input().pointerLocation();
    machine_.theOperator().dragPointerTo(Point { 1440 + 400, 400 });
    runtime_.advanceBy(std::chrono::milliseconds(200));
    EXPECT_TRUE(windowController.windowWatcherRunning());
    EXPECT_TRUE(windowController.dragStarted());
    windowController.adjustWindowForScreen(first, false);
    EXPECT_EQ(window.frame(), Rect(100, 100, 800, 1200));

    // Dropped on the second (active) screen, mostly below it: the watcher
    // stops at its next tick and the window is cut to the screen's height.
    machine_.theOperator().dragPointerTo(Point { grip.x + 1340, grip.y - 1289 });
    machine_.theOperator().endDrag();

    runtime_.advanceBy(std::chrono::milliseconds(100));
    run();
    EXPECT_FALSE(windowController.windowWatcherRunning());
    EXPECT_FALSE(windowController.dragStarted());
    ASSERT_TRUE(window.screen());
    EXPECT_EQ(window.screen()->displayId, second);
    EXPECT_EQ(window.frame(), Rect(1440, 0, 800, 1024));
    EXPECT_EQ(windowController.previousScreen(), window.screen());

    // Back on the first screen; then the second becomes inactive, and a
    // window dropped there goes back to the first.
    const Rect home(100, 100, 800, 600);
    window.setFrame(home);
    windowController.windowDidChangeScreen(true);
    ASSERT_EQ(windowController.previousScreen(), first);
    QVTScreen::setInactive(second, true);
    ASSERT_TRUE(machine_.theOperator().beginDrag(window));
    run();
    const Point start = machine_.input().pointerLocation();
    machine_.theOperator().dragPointerTo(Point { start.x + 1600, start.y });
    machine_.theOperator().endDrag();
    runtime_.advanceBy(std::chrono::milliseconds(100));
    run();
    ASSERT_TRUE(window.screen());
    EXPECT_EQ(window.screen()->displayId, first->displayId);
    EXPECT_EQ(window.frame(), Rect(first->visibleFrame.origin.x, first->visibleFrame.origin.y, 800,
                                  first->visibleFrame.size.height));
    QVTScreen::resetForTesting();
}

TEST_F(QVTOSXBrowserControllerTest, TheMainWindowMovedByTheUserGoesBackAtOnceAndOtherWindowsStay)
{
    set("showTaskBar", Value(false));
    set("mainBrowserWindowWidth", Value("50%"));
    set("mainBrowserWindowHeight", Value("600"));
    set("mainBrowserWindowPositioning", Value(int64_t(2)));
    browser().openMainBrowserWindow(std::nullopt);
    run();
    Window& main = *browser().mainWindow();
    const Rect visible = main.screen()->visibleFrame;
    const Rect placed(visible.maxX() - visible.size.width / 2, visible.maxY() - 600, visible.size.width / 2, 600);
    ASSERT_EQ(main.frame(), placed) << "half the visible width, 600 points high, at the top right";

    machine_.windowSystem().userMovesWindow(main, Rect(10, 10, 500, 400));
    run();
    EXPECT_EQ(main.frame(), placed);
    EXPECT_EQ(countLogged("Main browser window was moved to {{10, 10}, {500, 400}}; putting it back"), 1u);

    ASSERT_NE(browser().openAndShowWebView(), nullptr);
    run();
    Window& other = *browser().openBrowserWindows().back();
    machine_.windowSystem().userMovesWindow(other, Rect(10, 10, 500, 400));
    run();
    EXPECT_EQ(other.frame(), Rect(10, 10, 500, 400));
}

TEST_F(QVTOSXBrowserControllerTest, TheMainWindowsCloseButtonWorksOnlyWhileQuittingIsAllowedAndAsksToQuit)
{
    set("allowQuit", Value(false));
    browser().openMainBrowserWindow(std::nullopt);
    run();
    Window& window = *browser().mainWindow();
    EXPECT_FALSE(window.closeButtonEnabled());
    EXPECT_FALSE(machine_.theOperator().clickCloseButton(window));

    // The button follows the setting.
    set("allowQuit", Value(true));
    run();
    EXPECT_TRUE(window.closeButtonEnabled());
    posted_.clear();
    machine_.theOperator().answerModalRun([this](Window&) { machine_.windowSystem().stopModal(kAlertSecondButtonReturn); });
    ASSERT_TRUE(machine_.theOperator().clickCloseButton(window));
    run();
    // The quit control was asked; the window itself stays open.
    EXPECT_NE(std::find(posted_.begin(), posted_.end(), "requestExitNotification"), posted_.end());
    EXPECT_FALSE(window.isClosed());
    EXPECT_TRUE(window.isVisible());

    // Another window's close button closes it and takes it off the list.
    ASSERT_NE(browser().openAndShowWebView(), nullptr);
    run();
    ASSERT_EQ(browser().openBrowserWindows().size(), 2u);
    Window& other = *browser().openBrowserWindows().back();
    ASSERT_TRUE(machine_.theOperator().clickCloseButton(other));
    run();
    EXPECT_EQ(browser().openBrowserWindows(), std::vector<Window*>({ &window }));
}

TEST_F(QVTOSXBrowserControllerTest, TheExamsClipboardIsPrivateWhileItsMainWindowIsOpenAsTheSettingsSay)
{
    struct Case {
        const char* name;
        bool enablePrivateClipboard;
        bool macEnforce;
        bool isPrivate;
    };
    const Case cases[] = {
        { "both on (the defaults)", true, true, true },
        { "the setting on", true, false, true },
        { "the enforcing setting on", false, true, true },
        { "both off", false, false, false },
    };
    HeadlessPasteboard& pasteboard = machine_.pasteboard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("enablePrivateClipboard", Value(c.enablePrivateClipboard));
        set("enablePrivateClipboardMacEnforce", Value(c.macEnforce));
        EXPECT_FALSE(pasteboard.isPrivate()) << "no exam runs yet";
        browser().openMainBrowserWindow(std::nullopt);
        run();
        EXPECT_EQ(pasteboard.isPrivate(), c.isPrivate);
        pasteboard.pageCopies("answer one");
        const EngineBrowser page = *browser().mainEngineBrowser();
        engine().userPastes(page);
        run();
        if (c.isPrivate) {
            EXPECT_TRUE(pasteboard.items().empty()) << "nothing reached the session's clipboard";
            ASSERT_FALSE(engine().insertedTexts().empty());
            EXPECT_EQ(engine().insertedTexts().back().text, "answer one");
        } else {
            EXPECT_EQ(pasteboard.strings(), std::vector<std::string>({ "answer one" }));
            EXPECT_TRUE(browser().privatePasteboardItems().empty());
        }

        browser().closeAllBrowserWindows();
        run();
        EXPECT_FALSE(pasteboard.isPrivate());
        EXPECT_TRUE(browser().privatePasteboardItems().empty()) << "the exam's copies end with it";
        pasteboard.clearContents();
    }
}

// The exam page's alert and confirmation are the program's page dialogs:
// alerts of the registry (a settings file handed over meanwhile is refused,
// no second alert opens) with the page's title as their message; a prompt
// gets no answer.
TEST_F(QVTOSXBrowserControllerTest, TheExamPagesScriptDialogsAreTheProgramsAlertsInTheRegistry)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    const EngineBrowser page = *browser().mainEngineBrowser();
    HeadlessOperator& user = machine_.theOperator();
    struct Case {
        HeadlessScriptDialog::Kind kind;
        ModalResponse response;
        std::vector<std::string> buttons;
        bool confirmed;
    } cases[] = {
        { HeadlessScriptDialog::Kind::Alert, kAlertFirstButtonReturn, { "OK" }, false },
        { HeadlessScriptDialog::Kind::Confirm, kAlertFirstButtonReturn, { "OK", "Cancel" }, true },
        { HeadlessScriptDialog::Kind::Confirm, kAlertSecondButtonReturn, { "OK", "Cancel" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.size());
        const size_t shownBefore = user.dialogsShown().size();
        const size_t dialogsBefore = engine().scriptDialogs().size();
        size_t openWhileShown = 0;
        user.answerModalRun([&](Window& alert) {
            openWhileShown = controller_->modalAlertWindows().size();
            // A settings file handed over now waits for no second alert.
            controller_->applicationOpenFile("/nonexistent/exam.qvt");
            const std::string button = c.response == kAlertFirstButtonReturn ? "alertButton0" : "alertButton1";
            EXPECT_TRUE(user.click(alert, button));
        });
        engine().scriptShowsDialog(page, c.kind, "Hand in now?");
        run();
        ASSERT_EQ(user.dialogsShown().size(), shownBefore + 1) << "one alert, no second one under it";
        const HeadlessOperator::ShownDialog& shown = user.dialogsShown().back();
        EXPECT_EQ(shown.kind, HeadlessOperator::ShownDialog::Kind::ModalAlert);
        EXPECT_EQ(shown.messageText, "Exam");
        EXPECT_EQ(shown.informativeText, "Hand in now?");
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(openWhileShown, 1u);
        EXPECT_TRUE(controller_->modalAlertWindows().empty());
        EXPECT_FALSE(controller_->openingSettings());
        ASSERT_EQ(engine().scriptDialogs().size(), dialogsBefore + 1);
        EXPECT_TRUE(engine().scriptDialogs().back().answered);
        EXPECT_EQ(engine().scriptDialogs().back().confirmed, c.confirmed);
    }
    EXPECT_EQ(countLogged("Modal window(s) displayed, aborting before opening new settings."), std::size(cases));

    engine().scriptShowsDialog(page, HeadlessScriptDialog::Kind::Prompt, "Your name?");
    run();
    EXPECT_TRUE(engine().scriptDialogs().back().answered);
    EXPECT_EQ(engine().scriptDialogs().back().text, std::nullopt);
}

TEST_F(QVTOSXBrowserControllerTest, TheExamPagesFileControlFollowsTheUploadSettings)
{
    const std::string file = Paths::downloadsFolder() + "/answer.txt";
    std::filesystem::create_directories(Paths::downloadsFolder());
    std::ofstream(file) << "answer";
    HeadlessOperator& user = machine_.theOperator();
    set("downloadDirectoryOSX", Value(Paths::downloadsFolder()));
    browser().openMainBrowserWindow(std::nullopt);
    run();
    const EngineBrowser page = *browser().mainEngineBrowser();

    set("allowDownUploads", Value(false));
    engine().userOpensFileDialog(page, FileSelection::Single);
    run();
    EXPECT_TRUE(user.fileDialogsShown().empty()) << "no dialog while uploads are off";
    ASSERT_EQ(engine().fileDialogs().size(), 1u);
    EXPECT_EQ(engine().fileDialogs()[0].chosenFiles, std::vector<std::string>());
    EXPECT_EQ(countLogged("The exam page's file control gets no file: uploads are not allowed"), 1u);

    set("allowDownUploads", Value(true));
    set("chooseFileToUploadPolicy", Value(int64_t(0)));
    user.answerFileDialog(file, FileDialogKind::Open);
    engine().userOpensFileDialog(page, FileSelection::Multiple);
    run();
    ASSERT_EQ(user.fileDialogsShown().size(), 1u);
    EXPECT_EQ(user.fileDialogsShown()[0].startFolder, Paths::downloadsFolder());
    EXPECT_EQ(user.fileDialogsShown()[0].parent, browser().mainBrowserWindow());
    EXPECT_EQ(engine().fileDialogs().back().chosenFiles, std::vector<std::string>({ file }));
}

// A log-in the exam page's server asks for is the person's to give, in the
// log-in sheet every browser window uses: Return confirms it, and nothing is
// sent for a sheet cancelled or confirmed empty.
TEST_F(QVTOSXBrowserControllerTest, TheExamPagesLogInsAskThePersonWithTheLogInSheet)
{
    machine_.web().serve("http://exam.test/private",
        { .title = "Private", .login = HeadlessLogin { AuthenticationMethod::HTTPBasic, "Exam", "student", "secret" } });
    browser().openMainBrowserWindow(std::nullopt);
    run();
    const EngineBrowser page = *browser().mainEngineBrowser();
    struct Case {
        const char* name;
        std::function<void(Window& sheet)> answer;
        std::optional<AuthenticationAnswer::Disposition> disposition;
        std::string pageAfter;
    };
    HeadlessOperator& user = machine_.theOperator();
    const std::vector<Case> cases {
        { "cancelled",
            [&](Window& sheet) { EXPECT_TRUE(user.click(sheet, QVTController::kUsernamePasswordCancelButton)); },
            AuthenticationAnswer::Disposition::Cancel, "https://exam.test/" },
        { "confirmed empty",
            [&](Window& sheet) { EXPECT_TRUE(user.pressEnter(sheet, QVTController::kPasswordSecureField)); },
            AuthenticationAnswer::Disposition::Cancel, "https://exam.test/" },
        { "typed, Return",
            [&](Window& sheet) {
                EXPECT_TRUE(user.type(sheet, QVTController::kUsernameField, "student"));
                EXPECT_TRUE(user.type(sheet, QVTController::kPasswordSecureField, "secret"));
                EXPECT_TRUE(user.pressEnter(sheet, QVTController::kPasswordSecureField));
            },
            AuthenticationAnswer::Disposition::UseCredential, "http://exam.test/private" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = engine().logIns().size();
        engine().userNavigates(engine().mainFrame(page), "http://exam.test/private");
        run();
        ASSERT_EQ(engine().logIns().size(), asked + 1);
        Window* sheet = controller_->enterUsernamePasswordDialogWindow();
        ASSERT_NE(sheet, nullptr) << "the person is asked";
        const std::string text(sheet->contentView().find<Label>(QVTController::kUsernamePasswordText)->stringValue());
        EXPECT_EQ(text, "To proceed, you must log in to\nhttp://exam.test");
        c.answer(*sheet);
        run();
        EXPECT_EQ(controller_->enterUsernamePasswordDialogWindow(), nullptr);
        EXPECT_EQ(engine().logIns().back().disposition, c.disposition);
        EXPECT_EQ(engine().logIns().back().user, c.disposition == AuthenticationAnswer::Disposition::UseCredential ? "student" : "");
        EXPECT_EQ(pageURL(), c.pageAfter);
    }
    EXPECT_EQ(countLogged("The log-in sheet was confirmed without a user name or password: cancelled, nothing is sent"),
        1u);
}

}
}

namespace lorvane {
namespace {

// The dock's menu of open windows: the exam's window alone, then the newest
// window first with the exam's below a separator; a page's title renames its
// entry; closing windows takes their entries and, down to one, the separator.
TEST_F(QVTOSXBrowserControllerTest, TheDockMenuFollowsWindowsOpeningClosingAndRetitling)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    const std::shared_ptr<QVTDockItemMenu> menu = browser().openBrowserWindowsWebViewsMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->pullsDown());
    EXPECT_EQ(menu->items()[0].title, "") << "the pull-down's hidden title item";
    EXPECT_EQ(dockMenuTitles(), (std::vector<std::string> { "Main Browser Window *" }));
    EXPECT_EQ(menu->items()[1].image, (Image { "ExamIcon", { 16, 16 } }));

    QVTWebView& help = openWindow("https://exam.test/help");
    EXPECT_EQ(dockMenuTitles(), (std::vector<std::string> { "Help *", "-", "Main Browser Window" }));
    EXPECT_EQ(menu->items()[1].image, (Image { "BrowserIcon", { 16, 16 } }));
    QVTWebView& notes = openWindow("https://exam.test/notes");
    EXPECT_EQ(dockMenuTitles(), (std::vector<std::string> { "Notes *", "Help", "-", "Main Browser Window" }));

    notes.page().load({ .url = "https://exam.test/notes2" });
    run();
    EXPECT_EQ(dockMenuTitles(), (std::vector<std::string> { "More notes *", "Help", "-", "Main Browser Window" }));

    ASSERT_TRUE(user().clickCloseButton(windowOf(notes)));
    run();
    EXPECT_EQ(dockMenuTitles(), (std::vector<std::string> { "Help *", "-", "Main Browser Window" }))
        << "the window that took the keyboard is active";
    ASSERT_TRUE(user().clickCloseButton(windowOf(help)));
    run();
    EXPECT_EQ(dockMenuTitles(), (std::vector<std::string> { "Main Browser Window *" }));
    EXPECT_EQ(browser().activeBrowserWindow(), browser().mainWindow());
}

// Right click or long press on the dock's program item opens the menu of open
// windows above it; choosing a window brings it to the front and makes it active.
TEST_F(QVTOSXBrowserControllerTest, ChoosingAWindowFromTheDockBringsItForwardAndMakesItActive)
{
    set("showTaskBar", Value(true));
    set("enableQvtBrowser", Value(true));
    browser().openMainBrowserWindow(std::nullopt);
    run();
    QVTWebView& help = openWindow("https://exam.test/help");
    controller_->openQVTDock();
    ASSERT_TRUE(controller_->dockController());
    Window& bar = controller_->dockController()->dockWindow();
    const std::shared_ptr<QVTDockItemMenu> menu = browser().openBrowserWindowsWebViewsMenu();
    ASSERT_EQ(browser().activeBrowserWindow(), &windowOf(help));

    user().chooseMenuItem("Main Browser Window");
    ASSERT_TRUE(user().pressRightMouse(bar, "AppIcon"));
    ASSERT_EQ(user().menusShown().size(), 1u);
    EXPECT_EQ(user().menusShown()[0].items, (std::vector<std::string> { "Help", "-", "Main Browser Window" }));
    EXPECT_EQ(user().menusShown()[0].checked, (std::vector<std::string> { "Help" }));
    run();
    EXPECT_EQ(browser().activeBrowserWindow(), browser().mainWindow());
    EXPECT_EQ(machine_.platform().windowSystem.keyWindow(), browser().mainWindow());
    std::vector<Window*> ordered = machine_.platform().windowSystem.orderedWindows();
    EXPECT_LT(std::find(ordered.begin(), ordered.end(), browser().mainWindow()) - ordered.begin(),
        std::find(ordered.begin(), ordered.end(), &windowOf(help)) - ordered.begin());
    EXPECT_FALSE(menu->dockMenuPopover()) << "the popover closes with the menu";
    ASSERT_TRUE(user().releaseRightMouse(bar, "AppIcon"));

    // A long press is a right click: the help window back to the front.
    user().chooseMenuItem("Help");
    ASSERT_TRUE(user().pressMouse(bar, "AppIcon"));
    runtime_.advanceBy(std::chrono::milliseconds(500));
    ASSERT_TRUE(user().releaseMouse(bar, "AppIcon"));
    ASSERT_EQ(user().menusShown().size(), 2u);
    EXPECT_EQ(user().menusShown()[1].checked, (std::vector<std::string> { "Main Browser Window" }));
    run();
    EXPECT_EQ(browser().activeBrowserWindow(), &windowOf(help));
    EXPECT_EQ(machine_.platform().windowSystem.keyWindow(), &windowOf(help));
}

// A click into a window makes it the active one, which the dock's reload
// then reloads; another window closing leaves it active.
TEST_F(QVTOSXBrowserControllerTest, AClickMakesAWindowActiveAndReloadReloadsIt)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    QVTWebView& help = openWindow("https://exam.test/help");
    QVTWebView& notes = openWindow("https://exam.test/notes");
    ASSERT_EQ(browser().activeBrowserWindow(), &windowOf(notes));

    ASSERT_TRUE(user().click(windowOf(help)));
    run();
    EXPECT_EQ(browser().activeBrowserWindow(), &windowOf(help));
    ASSERT_TRUE(user().click(*browser().mainWindow()));
    run();
    EXPECT_EQ(browser().activeBrowserWindow(), browser().mainWindow());
    ASSERT_TRUE(user().click(windowOf(help)));
    run();

    // The notes window closes in the background: help stays active.
    windowOf(notes).orderFront();
    ASSERT_TRUE(user().clickCloseButton(windowOf(notes)));
    run();
    ASSERT_EQ(browser().activeBrowserWindow(), &windowOf(help));

    const long mainLoads = mainPageLoads();
    const long helpLoads = loadsOf(help, "https://exam.test/help");
    controller_->reloadButtonPressed();
    run();
    EXPECT_EQ(loadsOf(help, "https://exam.test/help"), helpLoads + 1);
    EXPECT_EQ(mainPageLoads(), mainLoads);
}

// The display check runs every second and moves the windows to the exam's
// screen: when none had to move, the window the candidate works in keeps the
// keyboard; when one had to, the exam's window comes back in front.
TEST_F(QVTOSXBrowserControllerTest, TheDisplayCheckLeavesTheKeyboardWithTheWindowInUse)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    QVTWebView& help = openWindow("https://exam.test/help");
    ASSERT_EQ(browser().activeBrowserWindow(), &windowOf(help));
    runtime_.advanceBy(std::chrono::seconds(3));
    run();
    EXPECT_EQ(machine_.platform().windowSystem.keyWindow(), &windowOf(help));
    EXPECT_EQ(browser().activeBrowserWindow(), &windowOf(help));

    Rect away = windowOf(help).frame();
    away.origin.x += 100000;
    windowOf(help).setFrame(away);
    browser().moveAllBrowserWindowsToScreen(browser().mainScreen());
    run();
    EXPECT_EQ(windowOf(help).screen(), browser().mainScreen()) << "moved back";
    EXPECT_EQ(machine_.platform().windowSystem.keyWindow(), browser().mainWindow());
}

// Reload after windows came and went reloads the exam page again, and asks
// first when the settings want a warning for it.
TEST_F(QVTOSXBrowserControllerTest, ReloadAfterWindowsCameAndWentReloadsTheExamPageAskingFirstWhenWarned)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    QVTWebView& help = openWindow("https://exam.test/help");
    ASSERT_TRUE(user().clickCloseButton(windowOf(help)));
    run();

    const long loads = mainPageLoads();
    controller_->reloadButtonPressed();
    run();
    EXPECT_EQ(mainPageLoads(), loads + 1);

    set("showReloadWarning", Value(true));
    user().answerAlert(kAlertSecondButtonReturn, "Reload Current Page");
    controller_->reloadButtonPressed();
    run();
    EXPECT_EQ(mainPageLoads(), loads + 1) << "cancelled";
    ASSERT_FALSE(user().dialogsShown().empty());
    EXPECT_EQ(user().dialogsShown().back().informativeText, "Do you really want to reload the current web page?");
    user().answerAlert(kAlertFirstButtonReturn, "Reload Current Page");
    controller_->reloadButtonPressed();
    run();
    EXPECT_EQ(mainPageLoads(), loads + 2);

    set("browserWindowAllowReload", Value(false));
    controller_->reloadButtonPressed();
    run();
    EXPECT_EQ(mainPageLoads(), loads + 2) << "reloading the exam page is not allowed";
}

// The page named in the process watcher's messages: its URL, or what it is,
// as the active window's settings say.
TEST_F(QVTOSXBrowserControllerTest, ThePlaceholderNamesTheActivePage)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    struct Case {
        const char* name;
        bool additional;
        int64_t policy;
        const char* text;
    } const cases[] = {
        { "exam page, URL hidden", false, 0, "the exam page" },
        { "exam page, URL shown", false, 1, "https://exam.test/" },
        { "additional window, URL hidden", true, 0, "the webpage" },
        { "additional window, URL shown", true, 2, "https://exam.test/help" },
    };
    QVTWebView& help = openWindow("https://exam.test/help");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.additional ? "newBrowserWindowShowURL" : "browserWindowShowURL", Value(c.policy));
        ASSERT_TRUE(user().click(c.additional ? windowOf(help) : *browser().mainWindow()));
        run();
        EXPECT_EQ(browser().placeholderTitleOrURLForActiveWebpage(), c.text);
    }
}

// The server cancelling its log-in request hides the dialog and ends the
// opening of a settings link.
TEST_F(QVTOSXBrowserControllerTest, HidingTheLogInDialogEndsTheSettingsLinksOpening)
{
    browser().openMainBrowserWindow(std::nullopt);
    run();
    controller_->setStartingUp(false);
    controller_->setOpeningSettings(true);
    browser().hideEnterUsernamePasswordDialog();
    EXPECT_FALSE(controller_->openingSettings());
}

}
}
