#include "preferences/PrefsGeneralViewController.h"

#include "global/MyGlobals.h"
#include "platform/core/NotificationCenter.h"
#include "preferences/PreferencesController.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

namespace {

constexpr const char* kConfirmMessage = "Please enter correct confirm password";

}

PrefsGeneralViewController::PrefsGeneralViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    addControl("startURL", ControlKind::TextField, "Start URL");
    addBinding({ "startURL", "startURL", ControlKind::TextField, "", "" });
    addControl("pasteSavedStringFromPasteboardButton", ControlKind::Button, "Paste from saved clipboard");
    addControl("adminPasswordField", ControlKind::SecureTextField, "Administrator password");
    addControl("confirmAdminPasswordField", ControlKind::SecureTextField, "Confirm password");
    addControl("adminPasswordMessage", ControlKind::Label);
    addControl("quitPasswordField", ControlKind::SecureTextField, "Quit/unlock password");
    addControl("confirmQuitPasswordField", ControlKind::SecureTextField, "Confirm password");
    addControl("quitPasswordMessage", ControlKind::Label);
    addControl("allowQuit", ControlKind::CheckBox, "Allow user to quit");
    addBinding({ "allowQuit", "allowQuit", ControlKind::CheckBox, "", "" });
    addControl("allowPreferencesWindow", ControlKind::CheckBox, "Allow to open preferences window on client");
    addBinding({ "allowPreferencesWindow", "allowPreferencesWindow", ControlKind::CheckBox, "", "" });
    addControl("prefsRestartQVT", ControlKind::Button, "Apply and Restart");
    addControl("prefsQuitQVT", ControlKind::Button, "Quit");
    addControl("aboutQVT", ControlKind::Button, "About");
    addControl("showHelp", ControlKind::Button, "Help");

    setAction("pasteSavedStringFromPasteboardButton", [this] { pasteSavedStringFromPasteboard(); });
    setAction("prefsRestartQVT", [this] { preferencesController_.restartQVT(); });
    setAction("prefsQuitQVT", [this] { preferencesController_.quitQVT(); });
    setAction("aboutQVT", [this] { preferencesController_.notificationCenter().post("requestShowAboutNotification", {}, this); });
    setAction("showHelp", [this] { preferencesController_.notificationCenter().post("requestShowHelpNotification", {}, this); });

    const std::optional<std::string> saved = MyGlobals::sharedMyGlobals().pasteboardString();
    mutableControl("pasteSavedStringFromPasteboardButton").enabled = saved && !saved->empty();
}

void PrefsGeneralViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    loadPasswords();
    wasLoaded_ = true;
}

void PrefsGeneralViewController::willBeHidden()
{
    if (!wasLoaded_)
        return;
    savePasswords();
    wasLoaded_ = false;
}

void PrefsGeneralViewController::windowWillClose()
{
    // The entries stay loaded while the pane is displayed: later edits are
    // stored by the next gate or close decision too.
    if (preferencesController_.preferencesAreOpen() && wasLoaded_)
        savePasswords();
}

std::optional<std::string> PrefsGeneralViewController::compareAdminPasswords() { return compare(admin_); }

std::optional<std::string> PrefsGeneralViewController::compareQuitPasswords() { return compare(quit_); }

std::optional<std::string> PrefsGeneralViewController::compare(PasswordPair& pair)
{
    if (!pair.first && !pair.second)
        return std::nullopt;
    const bool equal = pair.first && pair.second && pair.first->view() == pair.second->view();
    if (equal)
        return std::nullopt;
    if (!pair.isHash)
        return std::string(kConfirmMessage);
    // The user started typing over the placeholder of a stored hash.
    pair.isHash = false;
    pair.first.reset();
    pair.second.reset();
    setSecureText(pair.field, "");
    setSecureText(pair.confirmField, "");
    return std::nullopt;
}

void PrefsGeneralViewController::loadPasswords()
{
    load(admin_);
    load(quit_);
    updateMessages();
}

void PrefsGeneralViewController::load(PasswordPair& pair)
{
    pair.isHash = false;
    const std::string stored
        = QVTEncryptedUserDefaults::standardUserDefaults().secureStringForKey(prefixKey(pair.settingKey)).value_or("");
    if (stored.empty()) {
        pair.first.reset();
        pair.second.reset();
    } else {
        pair.first = SecureString(kPlaceholder);
        pair.isHash = true;
        pair.second = SecureString(kPlaceholder);
    }
    showEntries(pair);
}

void PrefsGeneralViewController::showEntries(const PasswordPair& pair)
{
    setSecureText(pair.field, pair.first ? pair.first->view() : std::string_view());
    setSecureText(pair.confirmField, pair.second ? pair.second->view() : std::string_view());
}

void PrefsGeneralViewController::savePasswords()
{
    if (!closeButtonEnabled())
        return;
    save(admin_);
    save(quit_);
}

void PrefsGeneralViewController::save(const PasswordPair& pair)
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    const std::string key = prefixKey(pair.settingKey);
    if (!pair.first || pair.first->empty())
        store.setSecureString(std::string(), key);
    else if (!pair.isHash)
        store.setSecureString(QVTKeychainManager::generateSHAHashString(pair.first->view()), key);
}

void PrefsGeneralViewController::controlEdited(const std::string& outlet)
{
    for (PasswordPair* pair : { &admin_, &quit_ }) {
        if (outlet != pair->field && outlet != pair->confirmField)
            continue;
        const SecureString& typed = control(outlet)->secureText;
        const bool first = outlet == pair->field;
        std::optional<SecureString>& entry = first ? pair->first : pair->second;
        if (typed.empty())
            entry.reset();
        else
            entry = typed;
        if (pair->isHash && typed.view() != kPlaceholder) {
            // Typed over the placeholder of a stored hash: what was typed is
            // the new password, to be typed again in the other entry (the
            // text arrives whole when its edit ends, so clearing both here
            // would throw it away).
            pair->isHash = false;
            (first ? pair->second : pair->first).reset();
            setSecureText(first ? pair->confirmField : pair->field, "");
        }
    }
    updateMessages();
}

void PrefsGeneralViewController::updateMessages()
{
    setText("adminPasswordMessage", compareAdminPasswords().value_or(""));
    setText("quitPasswordMessage", compareQuitPasswords().value_or(""));
    preferencesController_.closeButtonStateChanged();
}

void PrefsGeneralViewController::pasteSavedStringFromPasteboard()
{
    const std::optional<std::string> saved = MyGlobals::sharedMyGlobals().pasteboardString();
    if (!saved || saved->empty() || !acceptsText("startURL", *saved))
        return;
    QVTEncryptedUserDefaults::standardUserDefaults().setSecureString(*saved, prefixKey("startURL"));
    setText("startURL", *saved);
}

}
