// Web-view windows on the desktop's engine (Qt WebEngine) under Xvfb, against
// a loopback server: a few representative rows of the navigation and download
// policies, through the whole stack (application controller, window manager,
// browser window, desktop page).

#include "URLFilterStoreTest.h"
#include "app/QVTController.h"
#include "app/headless/HeadlessMonitoring.h"
#include "app/headless/HeadlessPreferencesController.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTOSXBrowserController.h"
#include "browser/QVTBrowserWindow.h"
#include "browser/QVTURLFilter.h"
#include "browser/QVTWebView.h"
#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/desktop/DesktopMachine.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Button.h"
#include "platform/ui/WindowSystem.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/MainEngine.h"
#include "platform/web/Page.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace lorvane {
namespace {

int gArgc = 1;
char gProgramName[] = "browser_desktop_tests";
char* gArgv[] = { gProgramName, nullptr };

class NoHooks final : public EngineAppHooks {
public:
    void onBeforeCommandLineProcessing(const std::string&, EngineCommandLine&) override { }
    void onWebKitInitialized(ExtensionRegistrar&) override { }
    void onContextCreated(EngineBrowser, EngineFrame, ScriptContext&) override { }
};

// One application, machine and engine context for the whole program (Qt
// WebEngine starts once per process).
struct Desktop {
    std::unique_ptr<ScopedHeadlessSystem> system;
    std::unique_ptr<DesktopApplication> application;
    std::unique_ptr<DesktopMachine> machine;
    NoHooks hooks;
};

Desktop& desktop()
{
    static Desktop desktop;
    return desktop;
}

class DesktopEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        desktop().system = std::make_unique<ScopedHeadlessSystem>();
        Error error;
        desktop().application = DesktopApplication::create(gArgc, gArgv, &error);
        ASSERT_TRUE(desktop().application) << error.summary();
        Runtime::install(&desktop().application->runtime());
        desktop().machine = std::make_unique<DesktopMachine>(*desktop().application);
        ASSERT_TRUE(desktop().machine->webPlatform().mainEngine.initialize(
            desktop().hooks, { .sandboxDisabled = DesktopMachine::engineSandboxMustBeOff() }, &error))
            << error.summary();
    }
    void TearDown() override
    {
        desktop().machine->webPlatform().mainEngine.shutdown();
        desktop().machine.reset();
        Runtime::install(nullptr);
        desktop().application.reset();
        desktop().system.reset();
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// The answer of a page with a file control over its top left corner, with
// `attributes` (" multiple").
nlohmann::json uploadPage(const std::string& attributes)
{
    return { { "status", 200 },
        { "body", "<html><title>Upload</title><body style=\"margin:0\"><input type=\"file\" id=\"f\"" + attributes
                + " style=\"position:absolute;left:0;top:0;width:300px;height:100px\"></body></html>" },
        { "headers", { { "Content-Type", "text/html" } } } };
}

class BrowserWindowDesktopTest : public testing_support::URLFilterStoreTest {
protected:
    void SetUp() override
    {
        URLFilterStoreTest::SetUp();
        QVTSessionState::resetForTesting();
        std::filesystem::create_directories(Paths::temporaryFolder());
        server_.setAnswer({ { "routes",
            { { "/", { { "status", 200 }, { "body", "<html><title>Exam</title>start</html>" },
                         { "headers", { { "Content-Type", "text/html" } } } } },
                { "/quit", { { "status", 200 }, { "body", "bye" } } },
                { "/second", { { "status", 200 }, { "body", "<html><title>Second</title>next page</html>" },
                               { "headers", { { "Content-Type", "text/html" } } } } },
                { "/confirm", { { "status", 200 },
                                { "body", "<html><title>Quiz</title><script>setTimeout(function () { document.title "
                                          "= confirm('Submit?') ? 'confirmed' : 'cancelled'; }, 10);</script>"
                                          "</html>" },
                                { "headers", { { "Content-Type", "text/html" } } } } },
                { "/upload", uploadPage("") },
                { "/upload-several", uploadPage(" multiple") },
                { "/data-links", { { "status", 200 },
                                   { "body", "<html><title>Links</title><body>"
                                             "<a id=\"unnamed\" download href=\"data:application/pdf;base64,"
                                             "JVBERi0xLjQKJSVFT0YK\">sheet</a>"
                                             "<a id=\"named\" download=\"report.pdf\" href=\"data:application/pdf;"
                                             "base64,JVBERi0xLjQKJSVFT0YK\">report</a></body></html>" },
                                   { "headers", { { "Content-Type", "text/html" } } } } },
                { "/notes", { { "status", 200 }, { "body", "secret notes" },
                                { "headers", { { "Content-Type", "application/octet-stream" },
                                                 { "Content-Disposition",
                                                     "attachment; filename=\"../../.bashrc\"" } } } } } } } });
        set("allowDownUploads", Value(true));
        set("openDownloads", Value(false));
        set("downloadDirectoryOSX", Value("~/Downloads"));
        QVTControllerNeighbours neighbours;
        neighbours.makeBrowserController = [](QVTController& controller) {
            return std::make_unique<QVTOSXBrowserController>(controller, desktop().machine->webPlatform(),
                desktop().machine->platform().system.mediaAccess());
        };
        neighbours.makePreferencesController
            = [](QVTController&) { return std::make_unique<HeadlessPreferencesController>(); };
        neighbours.monitoring = &monitoring_;
        controller_ = std::make_unique<QVTController>(desktop().machine->platform(), neighbours, center_);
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
    QVTOSXBrowserController& browser() { return static_cast<QVTOSXBrowserController&>(controller_->browserController()); }
    bool waitUntil(const std::function<bool()>& done)
    {
        return desktop().application->runtime().runMainLoopUntil(done, std::chrono::seconds(60));
    }
    // Answers every alert ("Download Finished") with its first button as soon as
    // it runs, until the timer goes.
    std::unique_ptr<Timer> answerAlertsAsTheyRun()
    {
        return desktop().application->runtime().scheduleMainTimer(std::chrono::milliseconds(50),
            std::chrono::milliseconds(50), RunLoopMode::Common,
            [windowSystem = &controller_->platform().windowSystem] {
                if (windowSystem->modalWindow())
                    windowSystem->stopModal(kAlertFirstButtonReturn);
            });
    }
    // Lets the engine run a while for what must not happen.
    void settle() { settleFor(std::chrono::seconds(2)); }
    // Saves a picture of the screen as a test artefact; the number of colours in it.
    int screenshotColours(const std::string& name)
    {
        const char* artefacts = std::getenv("LORVANE_TEST_ARTIFACTS");
        const std::string folder = artefacts ? artefacts : Paths::temporaryFolder();
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name;
        for (int attempt = 0; attempt < 20; ++attempt) {
            settleFor(std::chrono::milliseconds(250));
            if (std::system(("/usr/bin/import -window root " + path + " 2>/dev/null").c_str()) != 0)
                continue;
            FILE* pipe = ::popen(("/usr/bin/identify -format %k " + path).c_str(), "r");
            int colours = 0;
            if (pipe) {
                if (std::fscanf(pipe, "%d", &colours) != 1)
                    colours = 0;
                ::pclose(pipe);
            }
            if (colours >= 2)
                return colours;
        }
        return 0;
    }
    void settleFor(Duration duration)
    {
        (void)desktop().application->runtime().runMainLoopUntil([] { return false; }, duration);
    }
    std::string transcript()
    {
        std::string text;
        for (const std::string& line : logged())
            text += line + "\n";
        return text;
    }
    bool posted(const std::string& name) const { return std::find(posted_.begin(), posted_.end(), name) != posted_.end(); }
    int requestsFor(const std::string& path) const
    {
        int count = 0;
        for (int number = 1; number <= server_.requestCount(); ++number) {
            const std::optional<nlohmann::json> request = server_.request(number);
            count += request && (*request)["path"] == path;
        }
        return count;
    }

    testing::HttpTestServer server_;
    HeadlessMonitoring monitoring_;
    NotificationCenter center_;
    std::unique_ptr<QVTController> controller_;
    std::vector<std::string> posted_;
    NotificationCenter::Observation observation_;
};

TEST_F(BrowserWindowDesktopTest, NavigationsPassTheFilterAndTheQuitLinkAndCarryTheRequestHashes)
{
    set("URLFilterEnable", Value(true));
    set("URLFilterRules", Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
        { "expression", Value(std::string("127.0.0.1")) }, { "regex", Value(false) }, { "action", Value(int64_t(1)) } }) }));
    ASSERT_FALSE(QVTURLFilter::sharedQVTURLFilter().updateFilterRules());
    QVTURLFilter::sharedQVTURLFilter().setEnableURLFilter(true);
    set("quitURL", Value(server_.url("/quit")));
    set("quitURLConfirm", Value(false));
    set("sendBrowserExamKey", Value(true));
    const Data examKey(32, 0x5a);
    browser().browserController().setBrowserExamKey(examKey);
    browser().browserController().setConfigKey(Data(32, 0xa5));

    QVTWebView* view = browser().openAndShowWebView();
    ASSERT_NE(view, nullptr);
    view->page().load({ .url = server_.url("/") });
    ASSERT_TRUE(waitUntil([&] { return view->page().title() == "Exam"; })) << transcript();
    ASSERT_EQ(requestsFor("/"), 1);
    EXPECT_GE(screenshotColours("web-view-window.png"), 2) << "the window shows its page";
    const std::optional<nlohmann::json> first = server_.request(1);
    ASSERT_TRUE(first);
    // The engine's own URL text is what is hashed.
    EXPECT_EQ(testing::HttpTestServer::header(*first, "X-Tarnwick-RequestHash"),
        QVTBrowserController::requestHash(view->page().mainFrameURL(), examKey));

    // Refused by the filter: never requested; recorded.
    view->page().load({ .url = "http://localhost:" + std::to_string(server_.port()) + "/other" });
    settle();
    EXPECT_EQ(view->page().title(), "Exam");
    EXPECT_EQ(QVTSessionState::blockedDomains(), (std::vector<std::string> { "localhost" }));

    // The quit link: not loaded, the program asked to quit.
    view->page().load({ .url = server_.url("/quit") });
    ASSERT_TRUE(waitUntil([&] { return posted("requestQuitNotification"); }));
    settle();
    EXPECT_EQ(requestsFor("/quit"), 0);
    EXPECT_EQ(view->page().mainFrameURL(), server_.url("/"));
}

TEST_F(BrowserWindowDesktopTest, AHostileDownloadNameStaysInTheDownloadFolder)
{
    QVTWebView* view = browser().openAndShowWebView();
    ASSERT_NE(view, nullptr);
    view->page().load({ .url = server_.url("/") });
    ASSERT_TRUE(waitUntil([&] { return view->page().title() == "Exam"; })) << transcript();
    // The "Download Finished" alert is answered as soon as it runs.
    const std::unique_ptr<Timer> answering = answerAlertsAsTheyRun();
    view->page().load({ .url = server_.url("/notes") });
    ASSERT_TRUE(waitUntil([] { return !MyGlobals::sharedMyGlobals().downloadPath().empty(); }));
    const std::string path = MyGlobals::sharedMyGlobals().downloadPath().back();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), Paths::downloadsFolder());
    EXPECT_EQ(testing::TemporaryFolder::read(path), "secret notes");
    EXPECT_FALSE(std::filesystem::exists(Paths::homeFolder() + "/.bashrc"));
}

// A "data:" download gets a name from its type, or the name its link gives.
TEST_F(BrowserWindowDesktopTest, ADataDownloadIsNamedByItsTypeOrItsLink)
{
    QVTWebView* view = browser().openAndShowWebView();
    ASSERT_NE(view, nullptr);
    view->page().load({ .url = server_.url("/data-links") });
    ASSERT_TRUE(waitUntil([&] { return view->page().title() == "Links"; })) << transcript();
    const std::unique_ptr<Timer> answering = answerAlertsAsTheyRun();
    struct Case {
        const char* link;
        const char* name;
    };
    const Case cases[] = { { "unnamed", "download.pdf" }, { "named", "report.pdf" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const size_t before = MyGlobals::sharedMyGlobals().downloadPath().size();
        view->page().evaluateScript(std::string("document.getElementById('") + c.link + "').click(); 'clicked'",
            [](std::optional<std::string>) { });
        ASSERT_TRUE(waitUntil([&] { return MyGlobals::sharedMyGlobals().downloadPath().size() > before; }))
            << transcript();
        const std::string path = MyGlobals::sharedMyGlobals().downloadPath().back();
        EXPECT_EQ(path, Paths::downloadsFolder() + "/" + c.name);
        EXPECT_EQ(testing::TemporaryFolder::read(path), "%PDF-1.4\n%%EOF\n");
    }
}

// A page's confirmation runs through the alert registry: for as long as it
// is open, the application controller lists its window among the open alerts
// (settings files wait, the levels raise it).
TEST_F(BrowserWindowDesktopTest, APagesConfirmationIsAnOpenAlertUntilItIsAnswered)
{
    QVTWebView* view = browser().openAndShowWebView();
    ASSERT_NE(view, nullptr);
    WindowSystem& windowSystem = controller_->platform().windowSystem;
    std::optional<WindowHandle> dialog;
    std::vector<WindowHandle> listedWhileOpen;
    int colours = 0;
    // Answered once it has been open a while, the main loop running meanwhile.
    std::unique_ptr<Timer> answering = desktop().application->runtime().scheduleMainTimer(
        std::chrono::milliseconds(300), std::chrono::milliseconds(100), RunLoopMode::Common, [&] {
            Window* modal = windowSystem.modalWindow();
            if (!modal || dialog)
                return;
            dialog = modal->handle();
            listedWhileOpen = controller_->modalAlertWindows();
            colours = screenshotColours("page-confirmation.png");
            windowSystem.stopModal(kAlertFirstButtonReturn);
        });
    view->page().load({ .url = server_.url("/confirm") });
    ASSERT_TRUE(waitUntil([&] { return view->page().title() == "confirmed"; })) << transcript();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(listedWhileOpen, std::vector<WindowHandle> { *dialog });
    EXPECT_GE(colours, 2) << "the confirmation shows";
    EXPECT_TRUE(controller_->modalAlertWindows().empty()) << "answered, it leaves the list";
}

// The toolbar's views are widgets above the page: a click on its back button
// through the window system, as a person makes it, goes back.
TEST_F(BrowserWindowDesktopTest, TheToolbarSitsAboveThePageAndItsBackButtonGoesBack)
{
    set("enableBrowserWindowToolbar", Value(true));
    // No main window is open, so this window counts as the main one.
    set("allowBrowsingBackForward", Value(true));
    QVTWebView* view = browser().openAndShowWebView();
    ASSERT_NE(view, nullptr);
    view->page().load({ .url = server_.url("/") });
    ASSERT_TRUE(waitUntil([&] { return view->page().title() == "Exam"; })) << transcript();
    view->page().load({ .url = server_.url("/second") });
    ASSERT_TRUE(waitUntil([&] { return view->page().title() == "Second"; })) << transcript();

    Window& window = *browser().openBrowserWindows().back();
    View* back = window.contentView().findView(QVTBrowserWindow::kBackButton);
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(waitUntil([&] { return static_cast<Button*>(back)->isEnabled(); }));
    EXPECT_GE(screenshotColours("web-view-toolbar.png"), 2);
    // The page fills the content below the toolbar.
    std::optional<std::string> innerHeight;
    view->page().evaluateScript("String(window.innerHeight)", [&](std::optional<std::string> result) {
        innerHeight = result.value_or("none");
    });
    ASSERT_TRUE(waitUntil([&] { return innerHeight.has_value(); }));
    EXPECT_EQ(*innerHeight,
        std::to_string(static_cast<int>(window.contentRect().size.height - QVTBrowserWindow::kToolbarHeight)));
    const uint64_t id = static_cast<QtWindowSystem&>(controller_->platform().windowSystem).nativeWindowId(window);
    ASSERT_NE(id, 0u);
    const Rect inWindow = back->convertToWindow(back->bounds());
    const std::string command = "xdotool mousemove --sync --window " + std::to_string(id) + " "
        + std::to_string(static_cast<int>(inWindow.midX())) + " "
        + std::to_string(static_cast<int>(window.contentRect().size.height - inWindow.midY())) + " click 1";
    std::thread person([command] { EXPECT_EQ(std::system(command.c_str()), 0) << command; });
    const bool wentBack = waitUntil([&] { return view->page().mainFrameURL() == server_.url("/"); });
    person.join();
    EXPECT_TRUE(wentBack) << transcript();
    EXPECT_EQ(view->page().title(), "Exam");
}

// The file names of the upload page's control, as its script sees them
// ("" until it has some), once the page answered.
std::optional<std::string> chosenFileNames(QVTWebView& view, const std::function<bool(const std::function<bool()>&)>& waitUntil)
{
    auto chosen = std::make_shared<std::optional<std::string>>();
    view.page().evaluateScript("(function () { return Array.from(document.getElementById('f').files, "
                               "function (f) { return f.name; }).join(','); })()",
        [chosen](std::optional<std::string> result) { *chosen = result.value_or(""); });
    if (!waitUntil([&] { return chosen->has_value(); }))
        return std::nullopt;
    return *chosen;
}

// A page's file control opens the platform's file dialog, where a person
// types what to choose in the download folder and presses Return; the page
// gets the files chosen: one, or several for a control marked `multiple`.
TEST_F(BrowserWindowDesktopTest, AnUploadControlGetsTheFilesChosenInTheFileDialog)
{
    std::filesystem::create_directories(Paths::downloadsFolder());
    testing::TemporaryFolder::write(Paths::downloadsFolder() + "/answer.txt", "my answer");
    testing::TemporaryFolder::write(Paths::downloadsFolder() + "/sketch.txt", "my sketch");
    struct Case {
        const char* page;
        std::string typed;
        std::string chosen;
    };
    const Case cases[] = {
        { "/upload", Paths::downloadsFolder() + "/answer.txt", "answer.txt" },
        { "/upload-several", "\"answer.txt\" \"sketch.txt\"", "answer.txt,sketch.txt" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        QVTWebView* view = browser().openAndShowWebView();
        ASSERT_NE(view, nullptr);
        view->page().load({ .url = server_.url(c.page) });
        ASSERT_TRUE(waitUntil([&] { return view->page().title() == "Upload"; })) << transcript();
        Window& window = *browser().openBrowserWindows().back();
        const uint64_t id = static_cast<QtWindowSystem&>(controller_->platform().windowSystem).nativeWindowId(window);
        ASSERT_NE(id, 0u);
        ASSERT_GE(screenshotColours("web-view" + std::string(c.page).replace(0, 1, "-") + ".png"), 2);

        std::thread person([id, typed = c.typed] {
            EXPECT_EQ(std::system(("xdotool mousemove --sync --window " + std::to_string(id) + " 50 50 click 1").c_str()), 0);
            // xdotool's search ends with an X error, printing nothing, when a window
            // it looks at goes meanwhile: it is made again then.
            const std::string find = "end=$(($(date +%s) + 60)); until w=$(timeout 60 xdotool search --sync --onlyvisible "
                                     "--name '^Choose$' 2>/dev/null | head -1) && [ -n \"$w\" ] || [ $(date +%s) -ge $end ]; "
                                     "do sleep 0.05; done; echo \"$w\"";
            FILE* pipe = ::popen(find.c_str(), "r");
            char line[64] = {};
            const bool found = pipe && std::fgets(line, sizeof line, pipe) && line[0] >= '0' && line[0] <= '9';
            if (pipe)
                ::pclose(pipe);
            ASSERT_TRUE(found);
            const std::string dialog = std::to_string(std::strtoull(line, nullptr, 10));
            (void)std::system(("xdotool windowactivate --sync " + dialog).c_str());
            (void)std::system(("xdotool key --window " + dialog + " ctrl+a").c_str());
            (void)std::system(("xdotool type --window " + dialog + " --delay 5 '" + typed + "'").c_str());
            (void)std::system(("xdotool key --window " + dialog + " Return").c_str());
        });
        // Asks the page for its control's files until it has some.
        std::optional<std::string> chosen;
        for (int attempt = 0; attempt < 600; ++attempt) {
            chosen = chosenFileNames(*view, [this](const std::function<bool()>& done) { return waitUntil(done); });
            if (!chosen || !chosen->empty())
                break;
            settleFor(std::chrono::milliseconds(100));
        }
        person.join();
        EXPECT_EQ(chosen, c.chosen) << transcript();
        browser().closeAllAdditionalBrowserWindows();
    }
}

}
}
