#include "preferences/PrefsConfigFileViewController.h"

#include "preferences/PreferencesController.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

PrefsConfigFileViewController::PrefsConfigFileViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    ControlState& purpose = addControl("qvtPurpose", ControlKind::RadioGroup, "Use settings file for");
    purpose.items = { "starting an exam", "configuring a client" };
    addBinding({ "qvtPurpose", "qvtConfigPurpose", ControlKind::RadioGroup, "", "" });
    addControl("settingsPasswordField", ControlKind::SecureTextField, "Settings password");
    addControl("confirmSettingsPasswordField", ControlKind::SecureTextField, "Confirm settings password");
    addControl("settingsPasswordMessage", ControlKind::Label);
    ControlState& identity = addControl("chooseIdentity", ControlKind::PopUpButton, "Use identity to encrypt");
    identity.items = { "None" };
    identity.selectedIndex = 0;
    struct Forwarded {
        const char* outlet;
        const char* title;
        void (PreferencesController::*action)();
    };
    static constexpr Forwarded kButtons[] = {
        { "openQVTPrefs", "Open Settings...", &PreferencesController::openQVTPrefs },
        { "saveQVTPrefs", "Save Settings", &PreferencesController::saveQVTPrefs },
        { "saveQVTPrefsAs", "Save Settings As...", &PreferencesController::saveQVTPrefsAs },
        { "revertLastFileButton", "Revert to Last Saved", &PreferencesController::revertToLastSaved },
        { "revertToLocalClientSettings", "Revert to Client Settings",
            &PreferencesController::revertToLocalClientSettings },
        { "revertToDefaultSettings", "Revert to Default Settings", &PreferencesController::revertToDefaultSettings },
        { "editDuplicate", "Edit Duplicate", &PreferencesController::editDuplicate },
        { "configureClient", "Configure Client", &PreferencesController::configureClient },
        { "applyAndRestartQVT", "Apply and Restart", &PreferencesController::applyAndRestartQVT },
    };
    for (const Forwarded& button : kButtons) {
        addControl(button.outlet, ControlKind::Button, button.title);
        setAction(button.outlet, [this, action = button.action] { (preferencesController_.*action)(); });
    }
    setAction("qvtPurpose", [this] { changeConfigFilePurpose(); });
    revertLastSavedButtonSetEnabled();
}

PrefsConfigFileViewController::~PrefsConfigFileViewController() = default;

void PrefsConfigFileViewController::setSettingsPassword(const SecureString& password, bool isHash)
{
    if (password.empty())
        currentConfigFilePassword_.reset();
    else
        currentConfigFilePassword_ = password;
    configPasswordIsHash_ = isHash;
}

void PrefsConfigFileViewController::setCurrentConfigFileKeyHash(const Data& publicKeyHash)
{
    if (publicKeyHash.empty())
        currentConfigFileKeyHash_.reset();
    else
        currentConfigFileKeyHash_ = publicKeyHash;
}

std::optional<std::string> PrefsConfigFileViewController::compareSettingsPasswords()
{
    if (!settingsPassword_ && !confirmSettingsPassword_)
        return std::nullopt;
    const bool equal = settingsPassword_ && confirmSettingsPassword_
        && settingsPassword_->view() == confirmSettingsPassword_->view();
    if (equal)
        return std::nullopt;
    if (configPasswordIsHash_) {
        resetSettingsPasswordFields();
        return std::nullopt;
    }
    return std::string("Please enter correct confirm password");
}

void PrefsConfigFileViewController::resetSettingsPasswordFields()
{
    currentConfigFilePassword_.reset();
    configPasswordIsHash_ = false;
    settingsPassword_.reset();
    confirmSettingsPassword_.reset();
    showEntries();
}

void PrefsConfigFileViewController::resetSettingsIdentity()
{
    currentConfigFileKeyHash_.reset();
    selectIndex("chooseIdentity", 0);
}

void PrefsConfigFileViewController::revertLastSavedButtonSetEnabled()
{
    setEnabled("revertLastFileButton", preferencesController_.revertToLastSavedAvailable());
}

int64_t PrefsConfigFileViewController::getSelectedConfigPurpose() const
{
    return QVTEncryptedUserDefaults::standardUserDefaults().secureIntegerForKey(prefixKey("qvtConfigPurpose"));
}

void PrefsConfigFileViewController::loadIdentities()
{
    if (identitiesNames_)
        return;
    if (!keychainManager_)
        keychainManager_ = std::make_unique<QVTKeychainManager>();
    std::vector<std::string> names;
    identities_ = keychainManager_->getIdentitiesAndNames(&names);
    identitiesNames_ = names;
    ControlState& list = mutableControl("chooseIdentity");
    list.items = { "None" };
    list.items.insert(list.items.end(), names.begin(), names.end());
    list.selectedIndex = 0;
    controlChanged("chooseIdentity");
}

void PrefsConfigFileViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    loadIdentities();
    if (configPasswordIsHash_ && currentConfigFilePassword_ && !currentConfigFilePassword_->empty()) {
        // The flag is set between the two so that the comparison sees a
        // stored hash and does not clear the entries.
        configPasswordIsHash_ = false;
        settingsPassword_ = SecureString(kPlaceholder);
        configPasswordIsHash_ = true;
        confirmSettingsPassword_ = SecureString(kPlaceholder);
    } else if (currentConfigFilePassword_) {
        settingsPassword_ = currentConfigFilePassword_;
        confirmSettingsPassword_ = currentConfigFilePassword_;
        currentConfigFilePassword_.reset();
    }
    showEntries();
    if (currentConfigFileKeyHash_) {
        selectSettingsIdentity(currentConfigFileKeyHash_);
        currentConfigFileKeyHash_.reset();
    }
}

void PrefsConfigFileViewController::willBeHidden()
{
    if (compareSettingsPasswords()) {
        resetSettingsPasswordFields();
        return;
    }
    if (!configPasswordIsHash_)
        currentConfigFilePassword_ = settingsPassword_;
    if (KeychainIdentityRef identity = getSelectedIdentity(); identity && keychainManager_)
        currentConfigFileKeyHash_ = keychainManager_->getPublicKeyHashFromIdentity(*identity);
    else
        currentConfigFileKeyHash_.reset();
}

void PrefsConfigFileViewController::selectSettingsIdentity(const std::optional<Data>& publicKeyHash)
{
    loadIdentities();
    int index = 0;
    if (publicKeyHash) {
        for (size_t i = 0; i < identities_.size(); ++i) {
            if (keychainManager_->getPublicKeyHashFromIdentity(*identities_[i]) == publicKeyHash) {
                index = static_cast<int>(i) + 1;
                break;
            }
        }
    }
    selectIndex("chooseIdentity", index);
}

bool PrefsConfigFileViewController::selectSettingsIdentityNamed(const std::string& name)
{
    loadIdentities();
    currentConfigFileKeyHash_.reset();
    for (size_t i = 0; i < identitiesNames_->size(); ++i) {
        if ((*identitiesNames_)[i] == name) {
            selectIndex("chooseIdentity", static_cast<int>(i) + 1);
            return true;
        }
    }
    return false;
}

KeychainIdentityRef PrefsConfigFileViewController::getSelectedIdentity() const
{
    const int index = control("chooseIdentity")->selectedIndex;
    if (index <= 0 || static_cast<size_t>(index) > identities_.size())
        return nullptr;
    return identities_[static_cast<size_t>(index) - 1];
}

void PrefsConfigFileViewController::changeConfigFilePurpose()
{
    // A remembered hash is not carried over to another purpose.
    if (configPasswordIsHash_)
        resetSettingsPasswordFields();
}

bool PrefsConfigFileViewController::hasNoCredentials() const
{
    const bool password = (currentConfigFilePassword_ && !currentConfigFilePassword_->empty())
        || (settingsPassword_ && !settingsPassword_->empty());
    return !password && !currentConfigFileKeyHash_ && !getSelectedIdentity();
}

std::optional<Data> PrefsConfigFileViewController::encryptQVTSettingsWithSelectedCredentials()
{
    const int64_t purpose = getSelectedConfigPurpose();
    KeychainIdentityRef identity;
    if (currentConfigFileKeyHash_) {
        if (!keychainManager_)
            keychainManager_ = std::make_unique<QVTKeychainManager>();
        identity = keychainManager_->getIdentityRefFromPublicKeyHash(*currentConfigFileKeyHash_);
    } else {
        identity = getSelectedIdentity();
    }
    SecureString password;
    if (currentConfigFilePassword_)
        password = *currentConfigFilePassword_;
    else if (settingsPassword_)
        password = *settingsPassword_;
    return preferencesController_.configFileController().encryptQVTSettingsWithPassword(
        password.view(), configPasswordIsHash_, identity, static_cast<uint64_t>(purpose < 0 ? 0 : purpose));
}

void PrefsConfigFileViewController::controlEdited(const std::string& outlet)
{
    if (outlet == "settingsPasswordField" || outlet == "confirmSettingsPasswordField") {
        const SecureString& typed = control(outlet)->secureText;
        const bool first = outlet == "settingsPasswordField";
        std::optional<SecureString>& entry = first ? settingsPassword_ : confirmSettingsPassword_;
        if (typed.empty())
            entry.reset();
        else
            entry = typed;
        if (configPasswordIsHash_ && typed.view() != kPlaceholder) {
            // Typed over the placeholder of a remembered hash: the hash is
            // given up, what was typed is the new password, to be typed
            // again in the other entry (the text arrives whole when its edit
            // ends, so clearing both here would throw it away).
            configPasswordIsHash_ = false;
            currentConfigFilePassword_.reset();
            (first ? confirmSettingsPassword_ : settingsPassword_).reset();
            setSecureText(first ? "confirmSettingsPasswordField" : "settingsPasswordField", "");
        }
        setText("settingsPasswordMessage", compareSettingsPasswords().value_or(""));
    }
}

void PrefsConfigFileViewController::showEntries()
{
    setSecureText("settingsPasswordField", settingsPassword_ ? settingsPassword_->view() : std::string_view());
    setSecureText(
        "confirmSettingsPasswordField", confirmSettingsPassword_ ? confirmSettingsPassword_->view() : std::string_view());
    setText("settingsPasswordMessage", "");
}

}
