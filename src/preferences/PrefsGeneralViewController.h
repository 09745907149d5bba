#pragma once

#include "platform/core/Data.h"
#include "preferences/PreferencesViewController.h"

#include <optional>
#include <string>

namespace lorvane {

class PreferencesController;

// The General pane: the administrator and quit passwords (stored only as the
// lower-case SHA-256 hex of the password, or "" for none), the start URL,
// pasting the saved clipboard text into it, and the restart, quit, about and
// help buttons.
//
// A stored hash shows as the placeholder "0000000000000000" in both entries
// (the hash flag set). Typing over the placeholder clears both entries and
// the flag; a new password is stored only once typed identically twice. The
// window's close button is enabled only while both passwords are confirmed
// (closeButtonEnabled).
//
// Passwords are stored at every password gate and close decision
// (windowWillClose) and when the pane is hidden; they stay loaded while the
// pane is displayed, so that every later store sees the latest entries.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsGeneralViewController final : public PreferencesViewController {
public:
    static constexpr std::string_view kPlaceholder = "0000000000000000";

    explicit PrefsGeneralViewController(PreferencesController& preferencesController);

    std::string title() const override { return "General"; }
    std::string identifier() const override { return "GeneralPane"; }
    std::string imageName() const override { return "NSPreferencesGeneral"; }
    void willBeDisplayed() override;
    void willBeHidden() override;

    // The unconfirmed-password message, or nullopt; typing over a stored
    // hash's placeholder clears both entries (and answers nullopt).
    std::optional<std::string> compareAdminPasswords();
    std::optional<std::string> compareQuitPasswords();
    bool closeButtonEnabled() { return !compareAdminPasswords() && !compareQuitPasswords(); }

    void loadPasswords();
    void savePasswords();
    // The close decision and the password gate store the passwords here,
    // while the window is visible and they were loaded.
    void windowWillClose();
    void pasteSavedStringFromPasteboard();
    bool wasLoaded() const { return wasLoaded_; }

private:
    struct PasswordPair {
        const char* field;
        const char* confirmField;
        const char* message;
        const char* settingKey;
        std::optional<SecureString> first;
        std::optional<SecureString> second;
        bool isHash = false;
    };

    void controlEdited(const std::string& outlet) override;
    std::optional<std::string> compare(PasswordPair& pair);
    void load(PasswordPair& pair);
    void save(const PasswordPair& pair);
    void showEntries(const PasswordPair& pair);
    void updateMessages();

    PreferencesController& preferencesController_;
    PasswordPair admin_ { "adminPasswordField", "confirmAdminPasswordField", "adminPasswordMessage",
        "hashedAdminPassword", {}, {}, false };
    PasswordPair quit_ { "quitPasswordField", "confirmQuitPasswordField", "quitPasswordMessage",
        "hashedQuitPassword", {}, {}, false };
    bool wasLoaded_ = false;
};

}
