#pragma once

#include "platform/ui/Feed.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Menu.h"
#include "preferences/PreferencesWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class Button;
class DropDownButton;
class MBPreferencesModule;
class PaneBinder;
class UserDefaults;
class Window;
class WindowSystem;

// The preferences window: a titled, closable window whose toolbar has one
// item per pane, shows one pane at a time and carries the settings menu in a
// drop-down button. The last pane shown is kept in the user defaults under
// "MBPreferencesSelection" and chosen again by the next window.
//
// The title names the settings file ("Local Client Settings" without one)
// and the pane: "<name>  —  <pane>". Switching panes resizes the window to
// the pane and keeps its top edge in place. The user may make the window
// taller (the toolbar and the pane stay at its top), never wider or
// narrower than the pane (windowWillResize). A settings file dropped on the
// window goes to the open-file handler (PreferencesWindow's drop rule).
//
// Threads: main thread only. Lifetime: borrows the window system and the
// user defaults; the modules are borrowed from their owner (the preferences
// controller), which clears them (unloadNibs) before it drops them.
class MBPreferencesController {
public:
    static constexpr std::string_view kSelectionKey = "MBPreferencesSelection";
    static constexpr std::string_view kToolbarIdentifier = "PreferencesToolbar";
    static constexpr std::string_view kWindowKind = "PreferencesWindow";
    static constexpr double kInitialContentWidth = 300;
    static constexpr double kInitialContentHeight = 200;
    // The height of the toolbar row above the pane.
    static constexpr double kToolbarHeight = 40;

    // `userDefaults` keeps the selected pane; null: it is not kept.
    MBPreferencesController(WindowSystem& windowSystem, UserDefaults* userDefaults);
    ~MBPreferencesController();
    MBPreferencesController(const MBPreferencesController&) = delete;
    MBPreferencesController& operator=(const MBPreferencesController&) = delete;

    // Makes the (hidden) window when there is none.
    void openWindow();
    // Drops the modules and closes and destroys the window.
    void unloadNibs();
    Window* window() const { return window_.get(); }

    const std::vector<MBPreferencesModule*>& modules() const { return modules_; }
    // Replaces the toolbar's items by one per module and shows the selected
    // pane (the stored selection, or the first pane).
    void setModules(std::vector<MBPreferencesModule*> modules);
    MBPreferencesModule* currentModule() const { return currentModule_; }
    MBPreferencesModule* moduleWithIdentifier(std::string_view identifier) const;
    void changeToModuleWithIdentifier(std::string_view identifier);

    const std::vector<std::string>& toolbarItemIdentifiers() const { return toolbarItems_; }
    const std::string& selectedToolbarItemIdentifier() const { return selectedToolbarItem_; }

    const std::optional<std::string>& settingsFileURL() const { return settingsFileURL_; }
    void setSettingsFileURL(std::optional<std::string> path) { settingsFileURL_ = std::move(path); }
    Menu& settingsMenu() { return settingsMenu_; }
    DropDownButton* dropDownButton() const { return dropDownButton_; }

    void setPreferencesWindowTitle();
    // "<file name or Local Client Settings>  —  <pane title>".
    static std::string windowTitle(const std::optional<std::string>& settingsFileURL, const std::string& paneTitle);

    // Titles the window, places it (centred, its top 44 points below the
    // screen's top) and shows it.
    void showWindow();
    Size newWindowSize() const { return newWindowSize_; }

    // The size the window takes when the user drags it to `proposed`.
    // `scrollableFittingHeight`: the fitting height of the pane's scrolling
    // document when the pane scrolls (its clip height is the content height).
    static Size windowWillResize(
        Size current, Size proposed, Size newWindowSize, std::optional<double> scrollableFittingHeight);

    // Opens a file dropped on the window: the application's open-file
    // handling, which the preferences logic answers. It runs on the drop's
    // own turn: it hands the work to a later one.
    void setOpenFileHandler(PreferencesWindow::OpenFile handler) { openFileHandler_ = std::move(handler); }

    // Called when the window's close button is pressed.
    void setCloseButtonHandler(std::function<void()> handler);
    // Whether the close button is enabled (the General pane disables it
    // while a password is unconfirmed).
    void setCloseButtonEnabled(bool enabled);
    bool closeButtonEnabled() const { return closeButtonEnabled_; }
    // What a click on the close button does: nothing while it is disabled.
    void performClose();

private:
    void showModule(MBPreferencesModule& module);
    void buildToolbar();
    // The width the toolbar needs: an item per pane and the settings menu.
    double toolbarWidth() const;
    // A pane's toolbar item, as wide as its title and image need.
    std::unique_ptr<Button> toolbarItem(const MBPreferencesModule& module) const;
    void updateToolbarSelection();
    // The toolbar and the pane at the top of the window's content.
    void layoutContent();

    WindowSystem& windowSystem_;
    UserDefaults* userDefaults_;
    std::unique_ptr<Window> window_;
    std::vector<MBPreferencesModule*> modules_;
    MBPreferencesModule* currentModule_ = nullptr;
    std::unique_ptr<PaneBinder> binder_;
    std::vector<std::string> toolbarItems_;
    std::string selectedToolbarItem_;
    std::optional<std::string> settingsFileURL_;
    Menu settingsMenu_ { "Settings" };
    DropDownButton* dropDownButton_ = nullptr;
    Size newWindowSize_;
    std::function<void()> closeButtonHandler_;
    bool closeButtonEnabled_ = true;
    PreferencesWindow::OpenFile openFileHandler_;
    FeedSubscription resized_;
};

}
