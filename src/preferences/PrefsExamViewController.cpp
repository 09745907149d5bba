#include "preferences/PrefsExamViewController.h"

#include "platform/core/Value.h"
#include "preferences/PreferencesController.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <cstdio>

namespace lorvane {

namespace {

constexpr size_t kKeyLength = 32;

}

PrefsExamViewController::PrefsExamViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    addControl("sendBrowserExamKey", ControlKind::CheckBox, "Use Browser Exam Key and Config Key");
    addBinding({ "sendBrowserExamKey", "sendBrowserExamKey", ControlKind::CheckBox, "", "" });
    addControl("examKeyTextField", ControlKind::Label, "Browser Exam Key");
    addControl("configKeyTextField", ControlKind::Label, "Config Key");
    addControl("generateKeys", ControlKind::Button, "Generate");
    addControl("quitURL", ControlKind::TextField, "Quit URL");
    addBinding({ "quitURL", "quitURL", ControlKind::TextField, "", "" });
    addControl("restartExamUseStartURL", ControlKind::CheckBox, "Use start URL to restart exam");
    addBinding({ "restartExamUseStartURL", "restartExamUseStartURL", ControlKind::CheckBox, "", "" });
    addControl("restartExamURLTextField", ControlKind::TextField, "Restart exam URL");
    addBinding({ "restartExamURLTextField", "restartExamURL", ControlKind::TextField, "", "" });

    setAction("sendBrowserExamKey", [this] { useBrowserExamKey(); });
    setAction("restartExamUseStartURL", [this] { restartExamUseStartURL(); });
    setAction("generateKeys", [this] { displayMessageOrReGenerateKey(); });
}

void PrefsExamViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    updateEnabledStates();
    displayMessageOrReGenerateKey();
}

void PrefsExamViewController::updateEnabledStates()
{
    const bool useKeys = control("sendBrowserExamKey")->state;
    setEnabled("examKeyTextField", useKeys);
    setEnabled("configKeyTextField", useKeys);
    setEnabled("restartExamURLTextField", !control("restartExamUseStartURL")->state);
}

void PrefsExamViewController::useBrowserExamKey()
{
    updateEnabledStates();
    displayMessageOrReGenerateKey();
}

void PrefsExamViewController::restartExamUseStartURL()
{
    updateEnabledStates();
    displayMessageOrReGenerateKey();
}

void PrefsExamViewController::displayMessageOrReGenerateKey()
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    QVTCryptor& cryptor = QVTCryptor::sharedQVTCryptor();
    const bool changed = cryptor.updateEncryptedUserDefaults(false, false);
    preferencesController_.invalidateCachedKeys();
    if (store.userDefaultsPrivate() && changed) {
        // Exam settings get their keys when they are written: nothing is
        // stored here, so unsaved edits stay visible as such.
        displayMessageKeyChanged();
        return;
    }
    if (!store.userDefaultsPrivate() && changed) {
        store.setSecureObject(Value(Value::Dictionary {}), kConfigKeyContainedKeysKey);
        store.setSecureObject(std::nullopt, kConfigKeyKey);
        (void)cryptor.updateEncryptedUserDefaults(true, false);
    }
    displayBrowserExamKey();
    displayConfigKey();
}

void PrefsExamViewController::displayBrowserExamKey()
{
    setText("examKeyTextField", displayKeyHash(QVTEncryptedUserDefaults::standardUserDefaults().secureDataForKey(kBrowserExamKeyKey)));
}

void PrefsExamViewController::displayConfigKey()
{
    setText("configKeyTextField", displayKeyHash(QVTEncryptedUserDefaults::standardUserDefaults().secureDataForKey(kConfigKeyKey)));
}

void PrefsExamViewController::displayMessageKeyChanged()
{
    setText("examKeyTextField", std::string(kSaveForBrowserExamKey));
    setText("configKeyTextField", std::string(kSaveForConfigKey));
}

std::string PrefsExamViewController::displayKeyHash(const std::optional<Data>& key)
{
    if (!key || key->size() < kKeyLength)
        return {};
    std::string text;
    text.reserve(2 * kKeyLength);
    for (size_t i = 0; i < kKeyLength; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", (*key)[i]);
        text += digits;
    }
    return text;
}

}
