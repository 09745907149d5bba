#include "settings/QVTEncapsulatedSettings.h"

#include "global/MyGlobals.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

namespace {

std::optional<Data> dataOf(const std::optional<Value>& value)
{
    return value && value->isData() ? std::optional<Data>(value->asData()) : std::nullopt;
}

}

// static
QVTEncapsulatedSettings QVTEncapsulatedSettings::initWithCurrentSettings()
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    QVTEncapsulatedSettings snapshot;
    snapshot.userDefaultsPrivate_ = store.userDefaultsPrivate();
    snapshot.settings_ = store.dictionaryRepresentationQVT();
    snapshot.configURL_ = MyGlobals::sharedMyGlobals().currentConfigURL();
    snapshot.browserExamKey_ = store.secureObjectForKey(kBrowserExamKeyKey);
    snapshot.configKey_ = store.secureObjectForKey(kConfigKeyKey);
    snapshot.configKeyContainedKeys_ = store.secureObjectForKey(kConfigKeyContainedKeysKey);
    return snapshot;
}

void QVTEncapsulatedSettings::restoreSettings() const
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    QVTEncryptedUserDefaults::WriteBatch batch(store);
    if (store.userDefaultsPrivate() != userDefaultsPrivate_)
        store.setUserDefaultsPrivate(userDefaultsPrivate_);
    store.storeQVTDictionary(settings_);
    store.setSecureObject(browserExamKey_, kBrowserExamKeyKey);
    store.setSecureObject(configKey_, kConfigKeyKey);
    store.setSecureObject(configKeyContainedKeys_, kConfigKeyContainedKeysKey);
    MyGlobals::sharedMyGlobals().setCurrentConfigURL(configURL_);
}

std::optional<Data> QVTEncapsulatedSettings::browserExamKey() const { return dataOf(browserExamKey_); }

std::optional<Data> QVTEncapsulatedSettings::configKey() const { return dataOf(configKey_); }

std::optional<Value::Dictionary> QVTEncapsulatedSettings::configKeyContainedKeys() const
{
    if (configKeyContainedKeys_ && configKeyContainedKeys_->isDictionary())
        return configKeyContainedKeys_->asDictionary();
    return std::nullopt;
}

}
