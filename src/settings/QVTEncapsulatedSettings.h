#pragma once

#include "platform/core/Data.h"
#include "platform/core/Value.h"

#include <optional>
#include <string>

namespace lorvane {

// A snapshot of the complete settings state, so that the preferences window
// can put it back after editing or testing settings: the store's mode, every
// exported setting (plain names), the settings file in use (MyGlobals), and
// the stored browser exam key, configuration key and its record of covered
// keys. restoreSettings() puts all of it back, the keys as recorded (not
// recomputed); it can run any number of times.
//
// Immutable once taken: any thread may read it; restoring writes the
// shared store and MyGlobals from the calling thread.
class QVTEncapsulatedSettings {
public:
    static QVTEncapsulatedSettings initWithCurrentSettings();

    void restoreSettings() const;

    bool userDefaultsPrivate() const { return userDefaultsPrivate_; }
    const Value::Dictionary& settings() const { return settings_; }
    const std::optional<std::string>& configURL() const { return configURL_; }
    // The 32-byte browser exam key at snapshot time, when one was stored.
    std::optional<Data> browserExamKey() const;
    std::optional<Data> configKey() const;
    std::optional<Value::Dictionary> configKeyContainedKeys() const;

private:
    QVTEncapsulatedSettings() = default;

    bool userDefaultsPrivate_ = false;
    Value::Dictionary settings_;
    std::optional<std::string> configURL_;
    // As read from the store, whatever their kind, so that they go back as they were.
    std::optional<Value> browserExamKey_;
    std::optional<Value> configKey_;
    std::optional<Value> configKeyContainedKeys_;
};

}
