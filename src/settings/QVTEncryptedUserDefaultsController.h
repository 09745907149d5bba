#pragma once

#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lorvane {

// Lets interface objects bind to settings by key path, "values." followed by
// a stored key (e.g. "values.org_tarnwick_QVT_allowQuit"): they read and
// write through the settings store (QVTEncryptedUserDefaults) in its current
// mode, and observe a key path to follow the setting's changes.
//
// A bound read or write is the store's own: in private mode the in-memory
// value (the null object for a setting written as nothing); in persistent
// mode the stored value, encrypted by the store's rule for its key. A value
// the store cannot hold or encrypt is refused, logged and (for encryption
// failures) reported with the reset flag; the old value stays.
//
// Observers hear every change of the current mode's value of their key:
// writes through this controller or the store, and, with the value read
// anew, a switch of the store's mode or a reset of the store.
//
// Threads: any thread may read, write and observe. Observers run
// synchronously on the thread that changed the setting, after the change and
// without any lock of the store or the controller held; interface code hops
// to the main thread itself. An observer is not called once its Observation
// has been reset or destroyed on the thread that delivers to it (see
// NotificationCenter). What an observer captures must live until then.
class QVTEncryptedUserDefaultsController {
public:
    using Observer = std::function<void(const std::optional<Value>& value)>;

    // Keeps an observer registered while it lives; move-only.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept = default;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation();
        void reset();

    private:
        friend class QVTEncryptedUserDefaultsController;
        struct State;
        Observation(NotificationCenter::Observation inner, std::weak_ptr<State> state, std::string key);
        NotificationCenter::Observation inner_;
        std::weak_ptr<State> state_;
        std::string key_;
    };

    static QVTEncryptedUserDefaultsController& sharedQVTEncryptedUserDefaultsController();

    // The bound value; nullopt when absent or unreadable.
    std::optional<Value> secureValueForKeyPath(std::string_view keyPath);
    // Writes the value (nullopt: none) under the key path's stored key.
    void setSecureValue(std::optional<Value> value, std::string_view keyPath);

    // Calls `observer` with the new value at every change of the key path's setting.
    [[nodiscard]] Observation observeValueForKeyPath(std::string_view keyPath, Observer observer);

    // Drops every observer.
    void resetForTesting();

    ~QVTEncryptedUserDefaultsController();

    QVTEncryptedUserDefaultsController(const QVTEncryptedUserDefaultsController&) = delete;
    QVTEncryptedUserDefaultsController& operator=(const QVTEncryptedUserDefaultsController&) = delete;

private:
    QVTEncryptedUserDefaultsController();

    void settingChanged(std::string_view key, const std::optional<Value>& value);
    std::shared_ptr<Observation::State> state();

    std::mutex lock_;
    std::shared_ptr<Observation::State> state_;
};

}
