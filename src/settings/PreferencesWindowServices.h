#pragma once

#include "platform/core/Data.h"
#include "platform/ui/WindowHandle.h"

#include <string_view>

namespace lorvane {

// Posted by the settings-file controller (the controller as sender) when the
// user wants to choose credentials for a settings file: the preferences window
// then shows its settings-file pane.
inline constexpr std::string_view kSwitchToConfigFilePaneNotification = "switchToConfigFilePane";

// What the settings code needs of the preferences window (its controller,
// PreferencesController, implements this interface): whether it is open,
// closing it before new settings are stored and rebuilding it afterwards, the
// credentials of the settings file just opened (so that the window can save
// the file again the same way), and its window as the parent of the "No
// Encryption Credentials Chosen" sheet.
//
// Threads: main thread only. Reached through
// ApplicationControllerServices::preferencesController().
class PreferencesWindowServices {
public:
    virtual ~PreferencesWindowServices() = default;

    // True while the preferences window is visible.
    virtual bool preferencesAreOpen() const = 0;
    // Closes the window and marks it for rebuilding, so that new settings can
    // be stored.
    virtual void releasePreferencesWindow() = 0;
    // Builds the panes anew from the current settings.
    virtual void initPreferencesWindow() = 0;

    // The credentials of the settings file just opened; an empty password or
    // hash is none.
    virtual void setCurrentConfigPassword(const SecureString& password) = 0;
    virtual void setCurrentConfigPasswordIsHash(bool passwordIsHash) = 0;
    virtual void setCurrentConfigFileKeyHash(const Data& publicKeyHash) = 0;

    // The preferences window (also while it is not visible).
    virtual WindowHandle preferencesWindow() const = 0;
};

}
