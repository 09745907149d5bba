#include "DesktopTestSupport.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/QtApplication.h"
#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtStartup.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

constexpr Duration kGuard = 60s;

class RecordingDelegate final : public ApplicationDelegate {
public:
    void applicationWillFinishLaunching() override { calls.push_back("willFinish"); }
    void applicationDidFinishLaunching() override { calls.push_back("didFinish"); }
    bool applicationOpenFile(const std::string& fileName) override
    {
        calls.push_back("file " + fileName);
        return true;
    }
    void applicationOpenURLs(const std::vector<std::string>& urls) override
    {
        for (const std::string& url : urls)
            calls.push_back("url " + url);
    }
    TerminateReply applicationShouldTerminate() override
    {
        calls.push_back("shouldTerminate");
        return reply;
    }
    void applicationWillTerminate() override { calls.push_back("willTerminate"); }

    std::vector<std::string> calls;
    TerminateReply reply = TerminateReply::Now;
};

class QtApplicationTest : public ::testing::Test {
protected:
    Runtime& runtime() { return desktop_testing::application().runtime(); }

    QtDisplays displays_;
    QtWindowSystem windowSystem_ { displays_, runtime() };
    QtApplication application_ { runtime(), windowSystem_ };
    RecordingDelegate delegate_;
};

TEST_F(QtApplicationTest, LaunchHandsOverWhatCameBeforeAndTerminationAsksTheDelegate)
{
    application_.setDelegate(&delegate_);
    application_.openFile("/exams/first.qvt");
    application_.openURLs({ "qvtx:one" });
    runtime().mainQueue().async([this] {
        // A file handed over while the program runs arrives on a later turn.
        application_.openFile("/exams/second.qvt");
        delegate_.calls.push_back("handed over");
        runtime().mainQueue().async([this] {
            delegate_.reply = TerminateReply::Cancel;
            application_.terminate();
            delegate_.reply = TerminateReply::Now;
            application_.terminate();
            // A request while terminating is ignored.
            application_.terminate();
        });
    });
    application_.run();
    EXPECT_TRUE(application_.hasTerminated());
    EXPECT_EQ(delegate_.calls,
        (std::vector<std::string> { "willFinish", "file /exams/first.qvt", "url qvtx:one", "didFinish", "handed over",
            "file /exams/second.qvt", "shouldTerminate", "shouldTerminate", "willTerminate" }));
    application_.setDelegate(nullptr);
}

TEST_F(QtApplicationTest, OptionsX11CannotGiveAreNeverInForceAndAreLoggedOnce)
{
    desktoplog::resetForTesting();
    std::vector<std::string> lines;
    desktoplog::setHandler([&](const std::string& line) { lines.push_back(line); });
    std::unique_ptr<Window> window = windowSystem_.createWindow({ "Kiosk", Rect(100, 100, 400, 300), WindowStyle::Titled });
    window->makeKeyAndOrderFront();
    application_.activateIgnoringOtherApps();
    ASSERT_TRUE(runtime().runMainLoopUntil([this] { return application_.isActive(); }, kGuard));

    const uint64_t asked = kPresentationHideDock | kPresentationHideMenuBar | kPresentationDisableProcessSwitching
        | kPresentationDisableForceQuit | kPresentationDisableSessionTermination;
    application_.setPresentationOptions(asked);
    application_.setPresentationOptions(asked);
    EXPECT_EQ(application_.presentationOptions(), asked);
    EXPECT_EQ(application_.currentSystemPresentationOptions(), kPresentationHideDock | kPresentationHideMenuBar);
    EXPECT_FALSE(application_.isMenuBarVisible());
    // Besides what the desktop said at its start, which every lockdown says again: the three options.
    std::vector<std::string> said;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(said), [](const std::string& line) {
        return std::find(startupNotes().begin(), startupNotes().end(), line) == startupNotes().end();
    });
    ASSERT_EQ(said.size(), 3u);
    for (const std::string& line : said)
        EXPECT_EQ(line.rfind("unsupported: ", 0), 0u) << line;
    application_.setPresentationOptions(0);
    desktoplog::resetForTesting();
    window->close();
}

TEST_F(QtApplicationTest, EveryLockdownInAWaylandSessionLogsWhatItCannotKeepAway)
{
    desktoplog::resetForTesting();
    std::vector<std::string> lines;
    desktoplog::setHandler([&](const std::string& line) { lines.push_back(line); });
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const std::string savedSessionType = sessionType ? sessionType : "";
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    // The program was started in a Wayland session: said before its log existed.
    prepareBeforeApplication();
    ASSERT_EQ(std::count(lines.begin(), lines.end(), kWaylandSessionNote), 1);

    // Each lockdown's log says it again, once.
    lines.clear();
    application_.setPresentationOptions(kPresentationDisableProcessSwitching);
    application_.setPresentationOptions(kPresentationDisableProcessSwitching | kPresentationHideDock);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kWaylandSessionNote), 1);
    application_.setPresentationOptions(0);
    application_.setPresentationOptions(kPresentationDisableProcessSwitching);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kWaylandSessionNote), 2);
    application_.setPresentationOptions(0);

    // An X11 session has no such gap.
    if (savedSessionType.empty())
        unsetenv("XDG_SESSION_TYPE");
    else
        setenv("XDG_SESSION_TYPE", savedSessionType.c_str(), 1);
    prepareBeforeApplication();
    lines.clear();
    application_.setPresentationOptions(kPresentationDisableProcessSwitching);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kWaylandSessionNote), 0);
    application_.setPresentationOptions(0);
    desktoplog::setHandler(nullptr);
    desktoplog::resetForTesting();
}

TEST_F(QtApplicationTest, QtsOwnMessagesReachTheToolkitHandlerWithTheirCategoryFromAnyThread)
{
    std::mutex mutex;
    std::vector<std::pair<desktoplog::ToolkitLevel, std::string>> heard;
    desktoplog::setToolkitHandler([&](desktoplog::ToolkitLevel level, const std::string& text) {
        std::lock_guard lock(mutex);
        heard.emplace_back(level, text);
    });
    const QLoggingCategory category("qt.lorvanetest");
    qCInfo(category) << "the proxy listens on port" << 4711;
    qCritical("a plain message");
    std::thread([] { qWarning("from another thread"); }).join();
    desktoplog::setToolkitHandler(nullptr);
    qWarning("after the handler went: standard error");
    EXPECT_EQ(heard,
        (std::vector<std::pair<desktoplog::ToolkitLevel, std::string>> {
            { desktoplog::ToolkitLevel::Info, "qt.lorvanetest: the proxy listens on port 4711" },
            { desktoplog::ToolkitLevel::Critical, "a plain message" },
            { desktoplog::ToolkitLevel::Warning, "from another thread" } }));
}

// The desktop the window manager shows, and a window's desktop (4294967295:
// all of them), as the window manager announces them.
std::string cardinal(const std::string& property, const std::string& window = "-root")
{
    std::string output = desktop_testing::runCommand("xprop " + window + " " + property);
    const size_t equals = output.find("= ");
    return equals == std::string::npos ? std::string() : output.substr(equals + 2, output.find('\n') - equals - 2);
}

// While process switching is off, the program's windows are on every desktop
// and a switch of the desktop by another client is taken back; afterwards
// they are on the program's desktop alone and switches stay.
TEST_F(QtApplicationTest, TheProgramsDesktopIsKeptWhileProcessSwitchingIsOff)
{
    std::unique_ptr<Window> exam = windowSystem_.createWindow({ "Kept exam", Rect(100, 100, 400, 300), WindowStyle::Titled });
    exam->setTitle("Kept exam");
    exam->makeKeyAndOrderFront();
    const std::string examId = "-id " + desktop_testing::visibleWindowNamed("Kept exam");
    ASSERT_NE(examId, "-id ");
    auto waitFor = [&](const std::function<bool()>& condition) {
        auto poll = runtime().scheduleMainTimer(20ms, 20ms, RunLoopMode::Common, [] { });
        return runtime().runMainLoopUntil(condition, kGuard);
    };
    ASSERT_TRUE(waitFor([&] { return cardinal("_NET_CURRENT_DESKTOP") == "0"; }));

    application_.setPresentationOptions(kPresentationDisableProcessSwitching);
    EXPECT_TRUE(waitFor([&] { return cardinal("_NET_WM_DESKTOP", examId) == "4294967295"; }));
    // A window shown meanwhile (a lock screen) is on every desktop too.
    std::unique_ptr<Window> later = windowSystem_.createWindow({ "Kept later", Rect(200, 200, 300, 200), WindowStyle::Titled });
    later->setTitle("Kept later");
    later->makeKeyAndOrderFront();
    const std::string laterId = "-id " + desktop_testing::visibleWindowNamed("Kept later");
    EXPECT_TRUE(waitFor([&] { return cardinal("_NET_WM_DESKTOP", laterId) == "4294967295"; }));

    std::vector<std::string> seen;
    desktop_testing::runCommand("xdotool set_desktop 1");
    EXPECT_TRUE(waitFor([&] {
        seen.push_back(cardinal("_NET_CURRENT_DESKTOP"));
        return seen.back() == "0" && seen.size() > 1;
    }));
    EXPECT_NE(std::find(seen.begin(), seen.end(), "1"), seen.end()) << "the switch happened, and was taken back";
    EXPECT_NE(desktop_testing::runCommand("xwininfo " + examId).find("IsViewable"), std::string::npos);

    application_.setPresentationOptions(0);
    EXPECT_TRUE(waitFor([&] { return cardinal("_NET_WM_DESKTOP", examId) == "0"; }));
    desktop_testing::runCommand("xdotool set_desktop 1");
    EXPECT_TRUE(waitFor([&] { return cardinal("_NET_CURRENT_DESKTOP") == "1"; }));
    EXPECT_TRUE(waitFor([&] { return desktop_testing::runCommand("xwininfo " + examId).find("IsUnMapped") != std::string::npos; }))
        << "the window stayed on its own desktop";
    desktop_testing::runCommand("xdotool set_desktop 0");
    EXPECT_TRUE(waitFor([&] { return cardinal("_NET_CURRENT_DESKTOP") == "0"; }));
    later->close();
    exam->close();
}

}
}
