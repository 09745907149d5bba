#pragma once

#include "platform/core/Value.h"
#include "settings/QVTExtension.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Which settings the store works on: the persistent client settings, or the
// in-memory settings of an exam started from a settings file. The store owns
// the mode and passes it to every operation below whose result depends on it.
enum class QVTSettingsMode { Persistent, Private };

// The defaults provider: every setting's built-in default, the item templates
// of the list entries, and the two variants the store writes before any
// settings it stores: the client defaults (the built-in defaults extended by
// every extension's `defaultSettings`) and the exam defaults (the client
// defaults extended by every extension's `defaultExamSettings`).
//
// The built-in defaults are a dictionary of seven entries: "rootSettings"
// (the 230 root defaults) and the item templates "additionalResources",
// "permittedProcesses", "prohibitedProcesses", "URLFilterRules",
// "embeddedCertificates" and "proxies". Booleans, integers, strings, data,
// arrays and dictionaries are distinct kinds and stay so: the configuration
// key and the browser exam key depend on them.
//
// Thread safety: any thread. The two variants are built once, on first use,
// under the provider's lock, and kept for the life of the provider.
class QVTSettings {
public:
    static constexpr std::string_view kRootSettings = "rootSettings";

    // The program's provider, extended by the extensions MyGlobals::QVTExtensions() names.
    static QVTSettings& sharedQVTSettings();

    // A provider extended by `extensions`, in order (the shared one, or a test's own).
    explicit QVTSettings(std::vector<QVTExtension> extensions);

    // The extensions the program ships that carry these names, in the names'
    // order; a name without an extension is left out.
    static std::vector<QVTExtension> extensionsNamed(const std::vector<std::string>& names);

    // The built-in defaults, built anew at each call (the download folder
    // follows the current home folder).
    static Value::Dictionary defaultQVTSettings();

    // The built-in defaults extended with every extension's `defaultSettings`.
    Value::Dictionary defaultClientSettings();
    // The client defaults extended with every extension's `defaultExamSettings`.
    Value::Dictionary defaultExamSettings();
    // The exam defaults in private mode, else the client defaults.
    Value::Dictionary defaultSettings(QVTSettingsMode mode);

    // `defaults` with every extension's contribution from the operation named
    // `settingsIdentifier` (QVTExtension::kDefaultSettings or kDefaultExamSettings):
    // list entries are completed with their item template (the entry's keys
    // win), then each contributed dictionary is laid over the entry of the same
    // name (the extension's keys win); names the defaults lack are added.
    Value::Dictionary extendDefaultSettings(
        const Value::Dictionary& defaults, std::string_view settingsIdentifier) const;

    // Replace the kept client or exam defaults.
    void setDefaultSettings(Value::Dictionary settings);
    void setDefaultExamSettings(Value::Dictionary settings);

    // The defaults of the entry `name` of the mode's defaults ("rootSettings"
    // or an item template's name), with every dictionary value replaced by the
    // defaults named like its key: under "rootSettings" the empty "proxies"
    // becomes the "proxies" template. An unknown name gives an empty
    // dictionary, an empty name nullopt.
    std::optional<Value::Dictionary> getDefaultDictionaryForKey(std::string_view name, QVTSettingsMode mode);

    // Every default of the mode under its stored key: the client-only values
    // under "org_tarnwick_" and the root defaults under prefixKey() of their
    // names; 242 keys in either mode.
    Value::Dictionary qvtDefaultSettings(QVTSettingsMode mode);

    QVTSettings(const QVTSettings&) = delete;
    QVTSettings& operator=(const QVTSettings&) = delete;

private:
    using Snapshot = std::shared_ptr<const Value::Dictionary>;

    Snapshot clientSettingsLocked();
    Snapshot examSettingsLocked();
    Snapshot snapshot(QVTSettingsMode mode);

    const std::vector<QVTExtension> extensions_;
    std::mutex lock_;
    Snapshot defaultSettings_;
    Snapshot defaultExamSettings_;
};

}
