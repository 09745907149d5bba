#pragma once

#include "platform/core/Data.h"
#include "preferences/PreferencesViewController.h"
#include "settings/QVTKeychainManagerDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class PreferencesController;
class QVTKeychainManager;

// The Config File pane: how a saved settings file is protected (its purpose
// "qvtConfigPurpose", a settings password typed twice, a key-store identity)
// and the buttons of the settings-file actions.
//
// The credentials of the file being edited move between three places: the
// preferences controller (which survives rebuilds of the window), this
// pane's remembered password and key hash (from the build until the pane is
// first displayed), and the entries and identity list (while displayed). A
// remembered password hash shows as the placeholder "0000000000000000"; the
// remembered key hash is used for saving even when the pane was never shown.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsConfigFileViewController final : public PreferencesViewController {
public:
    static constexpr std::string_view kPlaceholder = "0000000000000000";

    explicit PrefsConfigFileViewController(PreferencesController& preferencesController);
    ~PrefsConfigFileViewController() override;

    std::string title() const override { return "Config File"; }
    std::string identifier() const override { return "ConfigFilePane"; }
    std::string imageName() const override { return "qvtConfigIcon"; }
    void willBeDisplayed() override;
    void willBeHidden() override;

    // The remembered credentials (no getters: they only go into the file).
    void setSettingsPassword(const SecureString& password, bool isHash);
    void setCurrentConfigFileKeyHash(const Data& publicKeyHash);

    std::optional<std::string> compareSettingsPasswords();
    void resetSettingsPasswordFields();
    void resetSettingsIdentity();
    void revertLastSavedButtonSetEnabled();
    int64_t getSelectedConfigPurpose() const;
    void selectSettingsIdentity(const std::optional<Data>& publicKeyHash);
    KeychainIdentityRef getSelectedIdentity() const;
    // Selects the key-store identity of that display name; false when none has it.
    bool selectSettingsIdentityNamed(const std::string& name);
    void changeConfigFilePurpose();
    // The settings as file data under the chosen credentials; nullopt when
    // nothing is to be written (see QVTConfigFileManager).
    std::optional<Data> encryptQVTSettingsWithSelectedCredentials();
    // Whether the file would be saved without a password or identity.
    bool hasNoCredentials() const;

private:
    void controlEdited(const std::string& outlet) override;
    void loadIdentities();
    void showEntries();

    PreferencesController& preferencesController_;
    std::unique_ptr<QVTKeychainManager> keychainManager_;
    std::optional<std::vector<std::string>> identitiesNames_;
    std::vector<KeychainIdentityRef> identities_;
    std::optional<SecureString> settingsPassword_;
    std::optional<SecureString> confirmSettingsPassword_;
    bool configPasswordIsHash_ = false;
    std::optional<SecureString> currentConfigFilePassword_;
    std::optional<Data> currentConfigFileKeyHash_;
};

}
