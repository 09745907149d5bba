// The Network pane on the desktop (Xvfb, openbox, Qt): shown with a settings
// file's rules, and a rule added through its table with the mouse and the
// keyboard (xdotool), as a person does; screenshots kept as artefacts.

#include "platform/desktop/DesktopTestSupport.h"

#include "global/MyGlobals.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/QtApplication.h"
#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowDialogService.h"
#include "preferences/MBPreferencesController.h"
#include "preferences/PreferencesController.h"
#include "preferences/PrefsNetworkViewController.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::colourCount;
using desktop_testing::runCommand;
using desktop_testing::saveScreenshot;

class ForwardingPreferencesWindow final : public PreferencesWindowServices {
public:
    PreferencesController* target = nullptr;
    bool preferencesAreOpen() const override { return target->preferencesAreOpen(); }
    void releasePreferencesWindow() override { target->releasePreferencesWindow(); }
    void initPreferencesWindow() override { target->initPreferencesWindow(); }
    void setCurrentConfigPassword(const SecureString& password) override { target->setCurrentConfigPassword(password); }
    void setCurrentConfigPasswordIsHash(bool isHash) override { target->setCurrentConfigPasswordIsHash(isHash); }
    void setCurrentConfigFileKeyHash(const Data& hash) override { target->setCurrentConfigFileKeyHash(hash); }
    WindowHandle preferencesWindow() const override { return target->preferencesWindow(); }
};

Value rule(const std::string& expression)
{
    return Value(Value::Dictionary { { "active", Value(true) }, { "expression", Value(expression) },
        { "regex", Value(false) }, { "action", Value(int64_t(1)) } });
}

class NetworkPaneDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "network-pane-desktop-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Paths::setRootForTesting(root_.string());
        MyGlobals::sharedMyGlobals().resetForTesting();
        QVTEncryptedUserDefaults::resetForTesting();
        // The pane queues its splits and redraws on the shared runtime, as
        // in the program.
        previousRuntime_ = Runtime::install(&runtime_);
        (void)store().setQVTDefaults();
        MyGlobals::sharedMyGlobals().setFinishedInitializing(true);
        // The settings of an exam file, with a rule, as opened for editing.
        store().setUserDefaultsPrivate(true);
        QVTOSXConfigFileController(qvtController_, center_)
            .storeIntoUserDefaults({ { "allowPreferencesWindow", Value(true) }, { "qvtConfigPurpose", Value(int64_t(0)) },
                { "startURL", Value(std::string("https://exam.example/")) }, { "URLFilterEnable", Value(true) },
                { "URLFilterRules", Value(Value::Array { rule("exam.example") }) } });
        preferences_ = std::make_unique<PreferencesController>(PreferencesController::Neighbours {
            qvtController_, windows_, application_, dialogs_, &uiDefaults_, center_ });
        forwarder_.target = preferences_.get();
    }

    void TearDown() override
    {
        preferences_.reset();
        Runtime::install(previousRuntime_);
        QVTEncryptedUserDefaults::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
        Paths::clearRootForTesting();
        std::filesystem::remove_all(root_);
    }

    static QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }
    Value::Array rules() { return store().secureArrayForKey(prefixKey("URLFilterRules")).value_or(Value::Array {}); }

    // Runs the main loop until the window is on the screen, mapped and
    // drawn; answers its X11 id.
    std::string shownWindow()
    {
        Window* window = preferences_->windowController().window();
        EXPECT_TRUE(window);
        if (!window)
            return {};
        (void)runtime_.runMainLoopUntil(
            [&] { return window->isVisible() && windows_.nativeWindowId(*window) != 0; }, 20s);
        char id[32];
        std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(windows_.nativeWindowId(*window)));
        auto mapped = std::make_shared<std::atomic<bool>>(false);
        runtime_.globalQueue().async([mapped, id = std::string(id), runtime = &runtime_] {
            (void)runCommand("timeout 20 sh -c 'until xwininfo -id " + id + " | grep -q IsViewable; do sleep 0.1; done'");
            *mapped = true;
            // Wakes the main loop, which looks at the flag when it wakes.
            runtime->mainQueue().async([] { });
        });
        (void)runtime_.runMainLoopUntil([&] { return mapped->load(); }, 30s);
        (void)runtime_.runMainLoopUntil({}, 200ms);
        return id;
    }

    // Where a person clicks the view: its centre, in the window's content
    // coordinates from the top left.
    std::string pointOf(const std::string& identifier)
    {
        Window& window = *preferences_->windowController().window();
        View* view = window.contentView().findView(identifier);
        EXPECT_TRUE(view) << identifier;
        if (!view)
            return "0 0";
        const Rect inWindow = view->convertToWindow(view->bounds());
        return std::to_string(static_cast<int>(inWindow.midX())) + " "
            + std::to_string(static_cast<int>(window.contentRect().size.height - inWindow.midY()));
    }

    // Runs the commands beside the main loop, which runs until they ended
    // and `done` holds.
    bool act(const std::string& commands, const std::function<bool()>& done)
    {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        runtime_.globalQueue().async([finished, commands, runtime = &runtime_] {
            (void)runCommand(commands);
            *finished = true;
            runtime->mainQueue().async([] { });
        });
        return runtime_.runMainLoopUntil([&] { return finished->load() && done(); }, 30s);
    }

    void expectContent(const std::string& name, const std::string& window)
    {
        const std::string path = saveScreenshot(name, window);
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_GT(colourCount(path), 8) << path;
    }

    std::filesystem::path root_;
    Runtime& runtime_ = desktop_testing::application().runtime();
    Runtime* previousRuntime_ = nullptr;
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
    WindowDialogService dialogs_ { windows_ };
    QtApplication application_ { runtime_, windows_ };
    HeadlessBrowserServices browser_;
    ForwardingPreferencesWindow forwarder_;
    HeadlessApplicationController qvtController_ { dialogs_, browser_, forwarder_ };
    NotificationCenter center_;
    UserDefaults uiDefaults_ { "org.lorvane.network-pane-desktop-test" };
    std::unique_ptr<PreferencesController> preferences_;
};

TEST_F(NetworkPaneDesktopTest, ARuleIsAddedThroughTheTable)
{
    preferences_->openPreferencesWindow();
    preferences_->windowController().changeToModuleWithIdentifier("NetworkPane");
    const std::string id = shownWindow();
    ASSERT_FALSE(id.empty());
    expectContent("preferences-NetworkPane", id);
    Window& window = *preferences_->windowController().window();

    ASSERT_TRUE(act("xdotool windowactivate --sync " + id + "; xdotool mousemove --sync --window " + id + " "
                        + pointOf("addExpression") + " click 1",
        [&] { return rules().size() == 2 && window.contentView().findView("rule/1/expression"); }));
    ASSERT_TRUE(act("xdotool mousemove --sync --window " + id + " " + pointOf("rule/1/expression")
                        + " click 1; xdotool type --delay 5 'quiz.exam.example/*'; xdotool key Return",
        [&] {
            const Value::Array now = rules();
            return now.size() == 2 && now[1].find("expression")->asString() == "quiz.exam.example/*";
        }));
    // The part fields follow on the next turns of the loop.
    ASSERT_TRUE(runtime_.runMainLoopUntil(
        [&] { return preferences_->networkPane()->control("host")->text == "quiz.exam.example"; }, 10s));
    (void)runtime_.runMainLoopUntil({}, 300ms);
    expectContent("preferences-NetworkPane-rule-added", id);
    EXPECT_EQ(preferences_->networkPane()->control("path")->text, "*");
}

}
}
