#include "settings/QVTEncryptedUserDefaultsController.h"

#include "logging/core/Log.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr std::string_view kValueKey = "value";

// "values.org_tarnwick_QVT_allowQuit" => "org_tarnwick_QVT_allowQuit": the
// key path's last component.
std::string storedKeyOf(std::string_view keyPath)
{
    size_t dot = keyPath.rfind('.');
    return std::string(dot == std::string_view::npos ? keyPath : keyPath.substr(dot + 1));
}

Value userInfoOf(const std::optional<Value>& value)
{
    Value::Dictionary info;
    if (value)
        info.emplace(std::string(kValueKey), *value);
    return Value(std::move(info));
}

}

struct QVTEncryptedUserDefaultsController::Observation::State {
    std::mutex mutex;
    // The stored keys observed, once per observation.
    std::multiset<std::string> keys;
    NotificationCenter center;
};

QVTEncryptedUserDefaultsController::Observation::Observation(
    NotificationCenter::Observation inner, std::weak_ptr<State> state, std::string key)
    : inner_(std::move(inner)), state_(std::move(state)), key_(std::move(key))
{
}

QVTEncryptedUserDefaultsController::Observation& QVTEncryptedUserDefaultsController::Observation::operator=(
    Observation&& other) noexcept
{
    if (this != &other) {
        reset();
        inner_ = std::move(other.inner_);
        state_ = std::move(other.state_);
        key_ = std::move(other.key_);
    }
    return *this;
}

QVTEncryptedUserDefaultsController::Observation::~Observation() { reset(); }

void QVTEncryptedUserDefaultsController::Observation::reset()
{
    inner_.reset();
    if (auto state = state_.lock()) {
        std::lock_guard guard(state->mutex);
        if (auto found = state->keys.find(key_); found != state->keys.end())
            state->keys.erase(found);
    }
    state_.reset();
}

// static
QVTEncryptedUserDefaultsController& QVTEncryptedUserDefaultsController::sharedQVTEncryptedUserDefaultsController()
{
    static QVTEncryptedUserDefaultsController controller;
    return controller;
}

QVTEncryptedUserDefaultsController::QVTEncryptedUserDefaultsController()
    : state_(std::make_shared<Observation::State>())
{
    QVTEncryptedUserDefaults::standardUserDefaults().setChangeListener(
        [this](std::string_view key, const std::optional<Value>& value) { settingChanged(key, value); });
}

QVTEncryptedUserDefaultsController::~QVTEncryptedUserDefaultsController()
{
    QVTEncryptedUserDefaults::standardUserDefaults().setChangeListener(nullptr);
}

std::shared_ptr<QVTEncryptedUserDefaultsController::Observation::State> QVTEncryptedUserDefaultsController::state()
{
    std::lock_guard guard(lock_);
    return state_;
}

void QVTEncryptedUserDefaultsController::resetForTesting()
{
    std::lock_guard guard(lock_);
    state_ = std::make_shared<Observation::State>();
}

std::optional<Value> QVTEncryptedUserDefaultsController::secureValueForKeyPath(std::string_view keyPath)
{
    const std::string key = storedKeyOf(keyPath);
    if (key.empty())
        return std::nullopt;
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    std::optional<Value> value = store.secureObjectForKey(key);
    if (store.userDefaultsPrivate())
        DDLogVerbose("keypath: %s [[NSUserDefaults privateUserDefaults] valueForKey:%s]] = %s",
            std::string(keyPath).c_str(), key.c_str(), value ? std::string(value->kindName()).c_str() : "(null)");
    else if (value)
        DDLogVerbose("[super valueForKeyPath:%s] = %s (decrypted)", std::string(keyPath).c_str(),
            std::string(value->kindName()).c_str());
    return value;
}

void QVTEncryptedUserDefaultsController::setSecureValue(std::optional<Value> value, std::string_view keyPath)
{
    const std::string key = storedKeyOf(keyPath);
    if (key.empty())
        return;
    QVTEncryptedUserDefaults::standardUserDefaults().setSecureObject(std::move(value), key);
}

QVTEncryptedUserDefaultsController::Observation QVTEncryptedUserDefaultsController::observeValueForKeyPath(
    std::string_view keyPath, Observer observer)
{
    std::string key = storedKeyOf(keyPath);
    std::shared_ptr<Observation::State> current = state();
    {
        std::lock_guard guard(current->mutex);
        current->keys.insert(key);
    }
    NotificationCenter::Observation inner = current->center.addObserver(key, nullptr,
        [observer = std::move(observer)](const NotificationCenter::Notification& notification) {
            const Value* value = notification.userInfo.find(kValueKey);
            observer(value ? std::optional<Value>(*value) : std::nullopt);
        });
    return Observation(std::move(inner), current, std::move(key));
}

void QVTEncryptedUserDefaultsController::settingChanged(std::string_view key, const std::optional<Value>& value)
{
    std::shared_ptr<Observation::State> current = state();
    if (!key.empty()) {
        current->center.post(key, userInfoOf(value));
        return;
    }
    // Many settings changed at once: every observed one is read anew.
    std::set<std::string> observed;
    {
        std::lock_guard guard(current->mutex);
        observed.insert(current->keys.begin(), current->keys.end());
    }
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    for (const auto& observedKey : observed)
        current->center.post(observedKey, userInfoOf(store.secureObjectForKey(observedKey)));
}

}
