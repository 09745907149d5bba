#include "preferences/PrefsExamViewController.h"

#include "logging/core/Log.h"
#include "platform/core/Value.h"
#include "platform/ui/Pasteboard.h"
#include "preferences/PreferencesController.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <cstdio>

namespace lorvane {

namespace {

constexpr size_t kKeyLength = 32;

// What a key field shows whole: a key of any of the hexadecimal digits (the
// widest digit repeated) or its message.
std::vector<std::string> keyFieldTexts(std::string_view message)
{
    std::vector<std::string> texts { std::string(message) };
    for (char digit : std::string_view("0123456789abcdef"))
        texts.emplace_back(2 * kKeyLength, digit);
    return texts;
}

}

PrefsExamViewController::PrefsExamViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    addControl("sendBrowserExamKey", ControlKind::CheckBox, "Use Browser Exam Key and Config Key");
    addBinding({ "sendBrowserExamKey", "sendBrowserExamKey", ControlKind::CheckBox, "", "" });
    // The keys are for copying into the exam server: selectable.
    ControlState& examKey = addControl("examKeyTextField", ControlKind::Label, "Browser Exam Key");
    examKey.selectable = true;
    examKey.wholeTexts = keyFieldTexts(kSaveForBrowserExamKey);
    ControlState& configKey = addControl("configKeyTextField", ControlKind::Label, "Config Key");
    configKey.selectable = true;
    configKey.wholeTexts = keyFieldTexts(kSaveForConfigKey);
    addControl("copyBEKToClipboard", ControlKind::Button, "Copy Browser Exam Key");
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
    setAction("copyBEKToClipboard", [this] { copyBEKToClipboard(); });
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
    updateCopyButton();
}

void PrefsExamViewController::updateCopyButton()
{
    // Enabled with the key fields, while they show a key (not the message
    // that asks to save first): there is nothing else to copy.
    setEnabled("copyBEKToClipboard",
        control("sendBrowserExamKey")->state && isDisplayedKey(control("examKeyTextField")->text));
}

bool PrefsExamViewController::isDisplayedKey(std::string_view text)
{
    return text.size() == 2 * kKeyLength
        && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void PrefsExamViewController::copyBEKToClipboard()
{
    const std::string key = control("examKeyTextField")->text;
    if (!isDisplayedKey(key))
        return;
    Pasteboard& pasteboard = preferencesController_.pasteboard();
    pasteboard.clearContents();
    if (!pasteboard.writeString(key))
        DDLogError("The Browser Exam Key could not be put on the clipboard");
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
    updateCopyButton();
}

void PrefsExamViewController::displayConfigKey()
{
    setText("configKeyTextField", displayKeyHash(QVTEncryptedUserDefaults::standardUserDefaults().secureDataForKey(kConfigKeyKey)));
}

void PrefsExamViewController::displayMessageKeyChanged()
{
    setText("examKeyTextField", std::string(kSaveForBrowserExamKey));
    setText("configKeyTextField", std::string(kSaveForConfigKey));
    updateCopyButton();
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
