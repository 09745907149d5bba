#pragma once

// What the desktop tests of the preferences window share: the window on Xvfb
// with openbox and Qt, as in the program (the window system's own file
// dialog, QtWindowSystem); a person's hands from outside (xdotool) and eyes
// (xwininfo, ImageMagick); a settings file saved through the file dialog and
// read back with the program's own reader.

#include "platform/desktop/DesktopTestSupport.h"

#include "global/MyGlobals.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/QtApplication.h"
#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowDialogService.h"
#include "preferences/MBPreferencesController.h"
#include "preferences/PreferencesController.h"
#include "settings/QVTConfigFileManager.h"
#include "settings/QVTConfigUIDelegate.h"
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
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace lorvane::preferences_desktop_testing {

using namespace std::chrono_literals;
using desktop_testing::colourCount;
using desktop_testing::runCommand;
using desktop_testing::saveScreenshot;
using desktop_testing::visibleWindowNamed;

// The reader's user: knows the settings password and nothing else; anything
// else the reader asks or tells fails the test.
class PasswordKnowingUser final : public QVTConfigUIDelegate {
public:
    explicit PasswordKnowingUser(std::string password)
        : password_(std::move(password))
    {
    }
    void promptPasswordWithMessageText(const std::string&, PasswordCallback callback) override
    {
        callback(SecureString(password_));
    }
    void promptPasswordWithMessageText(const std::string&, const std::string&, PasswordCallback callback) override
    {
        callback(SecureString(password_));
    }
    void promptPasswordForHashedPassword(const std::string& hashedPassword, const std::string& messageText,
        const std::string& title, int64_t attempts, HashedPasswordCallback callback,
        CompletionHandler completionHandler) override
    {
        callback(SecureString(password_), hashedPassword, messageText, title, attempts, std::move(completionHandler));
    }
    void showAlertWrongPassword() override { ADD_FAILURE() << "wrong password"; }
    void showAlertCorruptedSettings() override { ADD_FAILURE() << "corrupted settings"; }
    void showAlertWithError(const Error& error) override { ADD_FAILURE() << error.summary(); }
    void showAlertWithTitle(const std::string& title, const std::string& text) override
    {
        ADD_FAILURE() << title << ": " << text;
    }
    bool saveSettingsUnencrypted() override { return false; }
    void presentErrorAlert(const Error& error) override { ADD_FAILURE() << error.summary(); }

private:
    std::string password_;
};

inline std::string hexId(uint64_t id)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

class PreferencesDesktopFixture : public ::testing::Test {
protected:
    explicit PreferencesDesktopFixture(std::string name)
        : name_(std::move(name))
        , uiDefaults_("org.lorvane." + name_)
    {
    }

    // The exam settings in the store when the window opens.
    virtual Value::Dictionary examSettings() const
    {
        return { { "allowPreferencesWindow", Value(true) }, { "qvtConfigPurpose", Value(int64_t(0)) },
            { "startURL", Value(std::string("https://exam.example/")) } };
    }

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (name_ + "-XXXXXX")).string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Paths::setRootForTesting(root_.string());
        MyGlobals::sharedMyGlobals().resetForTesting();
        QVTEncryptedUserDefaults::resetForTesting();
        // The panes queue their work on the shared runtime, as in the program.
        previousRuntime_ = Runtime::install(&runtime_);
        (void)store().setQVTDefaults();
        MyGlobals::sharedMyGlobals().setFinishedInitializing(true);
        store().setUserDefaultsPrivate(true);
        QVTOSXConfigFileController(qvtController_, center_).storeIntoUserDefaults(examSettings());
        preferences_ = std::make_unique<PreferencesController>(PreferencesController::Neighbours {
            qvtController_, windows_, application_, dialogs_, &uiDefaults_, center_, pasteboard_ });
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

    // Runs the main loop until the preferences window is on the screen,
    // mapped by the window manager and drawn; answers its X11 id.
    std::string shownWindow()
    {
        Window* window = preferences_->windowController().window();
        EXPECT_TRUE(window);
        if (!window)
            return {};
        (void)runtime_.runMainLoopUntil(
            [&] { return window->isVisible() && windows_.nativeWindowId(*window) != 0; }, 20s);
        const std::string id = hexId(windows_.nativeWindowId(*window));
        // Bounded, so that a window that never shows fails the picture
        // rather than hanging the test; the answer comes as a main-queue
        // task, which wakes an idle main loop to look at it.
        auto mapped = std::make_shared<std::atomic<bool>>(false);
        runtime_.globalQueue().async([mapped, id, runtime = &runtime_] {
            (void)runCommand("timeout 20 sh -c 'until xwininfo -id " + id + " | grep -q IsViewable; do sleep 0.1; done'");
            *mapped = true;
            runtime->mainQueue().async([] { });
        });
        (void)runtime_.runMainLoopUntil([&] { return mapped->load(); }, 30s);
        // One more turn of the loop paints what the last change showed.
        (void)runtime_.runMainLoopUntil({}, 200ms);
        return id;
    }

    // Once `find` answers a shown window (tested on turns of whatever main
    // loop runs, modal ones included), hands its X11 id to `act` on a worker,
    // where xdotool and ImageMagick act from outside.
    void whenShown(std::function<Window*()> find, std::function<void(const std::string&)> act)
    {
        runtime_.mainQueue().asyncAfter(20ms, [this, find, act] {
            Window* window = find();
            const uint64_t id = window && window->isVisible() ? windows_.nativeWindowId(*window) : 0;
            if (!id) {
                whenShown(find, act);
                return;
            }
            runtime_.globalQueue().async([id, act] { act(hexId(id)); });
        });
    }

    Window* keyWindowOfKind(std::string_view kind)
    {
        Window* key = windows_.keyWindow();
        return key && key->kind() == kind ? key : nullptr;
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

    // Where a person clicks a view of the window: its centre, in the
    // window's content coordinates from the top left.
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

    // Where a person clicks a row of a table of the window, in the window's
    // content coordinates from the top left: `fraction` of the way across
    // its columns, in the middle of the row (which must be in view).
    std::string pointOfRow(const std::string& table, size_t row, double fraction)
    {
        Window& window = *preferences_->windowController().window();
        auto* view = window.contentView().find<TableView>(table);
        EXPECT_TRUE(view && view->isRowVisible(row)) << table << " row " << row;
        if (!view)
            return "0 0";
        const Rect inWindow = view->convertToWindow(view->bounds());
        const double top = window.contentRect().size.height - inWindow.maxY() + TableView::kBorder
            + (view->isHeaderVisible() ? TableView::kHeaderHeight : 0)
            + TableView::kRowHeight * (static_cast<double>(row - view->firstVisibleRow()) + 0.5);
        return std::to_string(static_cast<int>(inWindow.origin.x + inWindow.size.width * fraction)) + " "
            + std::to_string(static_cast<int>(top));
    }

    void expectContent(const std::string& name, const std::string& window)
    {
        const std::string path = saveScreenshot(name, window);
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_GT(colourCount(path), 8) << path;
    }

    // Empty when the X11 window, with the frame the window manager put
    // around it, lies wholly on the screen; else what passes its edges.
    static std::string offScreen(const std::string& window)
    {
        const auto number = [](const std::string& text, const std::string& label) {
            const size_t at = text.find(label);
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
        };
        const std::string root = runCommand("xwininfo -root");
        const std::string info = runCommand("xwininfo -id " + window);
        const int screenWidth = number(root, "Width:");
        const int screenHeight = number(root, "Height:");
        const int x = number(info, "Absolute upper-left X:");
        const int y = number(info, "Absolute upper-left Y:");
        const int width = number(info, "Width:");
        const int height = number(info, "Height:");
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        int left = 0, right = 0, top = 0, bottom = 0;
        const std::string extents = runCommand("xprop -id " + window + " _NET_FRAME_EXTENTS");
        const size_t equals = extents.find('=');
        if (equals != std::string::npos)
            (void)std::sscanf(extents.c_str() + equals + 1, " %d , %d , %d , %d", &left, &right, &top, &bottom);
        std::ostringstream out;
        if (screenWidth <= 0 || width <= 0)
            out << "no geometry: " << info;
        else if (x - left < 0 || y - top < 0 || x + width + right > screenWidth || y + height + bottom > screenHeight)
            out << "frame " << (width + left + right) << "x" << (height + top + bottom) << " at " << (x - left) << ","
                << (y - top) << " on a " << screenWidth << "x" << screenHeight << " screen";
        return out.str();
    }

    // Saves the settings as `target` through the file dialog, as a person
    // does: types the file's path into the dialog and presses Return, then
    // confirms the alert that says what the file is for. Answers whether
    // that alert was shown.
    bool saveAsThroughTheFileDialog(const std::filesystem::path& target)
    {
        std::filesystem::create_directories(target.parent_path());
        runtime_.globalQueue().async([target] {
            const std::string id = visibleWindowNamed("Save");
            if (id.empty())
                return;
            const std::string shot = saveScreenshot("preferences-save-dialog", id);
            if (!shot.empty())
                EXPECT_GT(colourCount(shot), 8) << shot;
            // Keys typed before the dialog holds the focus go elsewhere on a
            // loaded machine: the name is typed again while the dialog stays,
            // and a dialog that never takes it is cancelled, so the save ends.
            const std::string stillShown = "timeout 10 sh -c 'while xdotool search --onlyvisible --name \"^Save$\" "
                                           ">/dev/null; do sleep 0.2; done' && echo gone";
            for (int attempt = 0; attempt < 5; ++attempt) {
                (void)runCommand("xdotool windowactivate --sync " + id);
                (void)runCommand("timeout 10 sh -c 'until [ \"$(xdotool getwindowfocus -f)\" = " + id
                    + " ]; do sleep 0.1; done'");
                (void)runCommand("xdotool key ctrl+a type --delay 5 '" + target.string() + "'");
                (void)runCommand("xdotool key Return");
                if (runCommand(stillShown).find("gone") != std::string::npos)
                    return;
            }
            ADD_FAILURE() << "the file dialog never took the name";
            (void)runCommand("xdotool windowactivate --sync " + id + " key Escape");
        });
        auto alertShown = std::make_shared<bool>(false);
        whenShown(
            [this, alertShown] {
                Window* alert = keyWindowOfKind("Alert");
                *alertShown = alert && alert->isVisible();
                return alert;
            },
            [this](const std::string& id) {
                (void)runCommand("xdotool windowactivate --sync " + id);
                expectContent("preferences-saved-alert", id);
                (void)runCommand("xdotool key Return");
            });
        preferences_->saveQVTPrefsAs();
        return *alertShown;
    }

    // Reads a saved settings file with the program's own reader, which asks
    // for the settings password, and stores what it holds as the exam
    // settings. Answers whether the read succeeded.
    bool readBack(const std::filesystem::path& file, const std::string& password)
    {
        std::ifstream in(file, std::ios::binary);
        const Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PasswordKnowingUser user(password);
        QVTConfigFileManager reader;
        reader.setDelegate(&user);
        auto outcome = std::make_shared<std::optional<bool>>();
        reader.storeNewQVTSettings(bytes, false, [outcome](const Error* error) {
            EXPECT_EQ(error, nullptr) << (error ? error->summary() : std::string());
            *outcome = error == nullptr;
        });
        (void)runtime_.runMainLoopUntil([&] { return outcome->has_value(); }, 20s);
        return outcome->value_or(false);
    }

    std::string name_;
    std::filesystem::path root_;
    Runtime& runtime_ = desktop_testing::application().runtime();
    Runtime* previousRuntime_ = nullptr;
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
    WindowDialogService dialogs_ { windows_ };
    QtApplication application_ { runtime_, windows_ };
    QtPasteboard pasteboard_;
    HeadlessBrowserServices browser_;
    PreferencesWindowForwarder forwarder_;
    HeadlessApplicationController qvtController_ { dialogs_, browser_, forwarder_ };
    NotificationCenter center_;
    UserDefaults uiDefaults_;
    std::unique_ptr<PreferencesController> preferences_;
};

}
