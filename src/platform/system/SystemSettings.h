#pragma once

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <optional>
#include <string_view>

namespace lorvane {

// Settings of the desktop that belong to other programs (speech input, the
// touch strip, where screenshots go), addressed as a preference domain and a
// key, which the program changes for the length of an exam and puts back at
// its end.
//
// A system that has no such setting answers with an error of kErrorDomain,
// code kUnsupported, and changes nothing: Linux has none of them
// (UnsupportedSystemSettings); the headless machine keeps them in memory.
//
// Threads: main thread only.
class SystemSettings {
public:
    static constexpr std::string_view kErrorDomain = "lorvane.systemSettings";
    static constexpr int64_t kUnsupported = 1;

    virtual ~SystemSettings();

    // The settings the process installed: UnsupportedSystemSettings unless a
    // test installed others. install() returns the previous one (null for the
    // default); the caller keeps `settings` alive until it installs another.
    static SystemSettings& shared();
    static SystemSettings* install(SystemSettings* settings);

    // The value; nullopt when it is not set, or (with the error) when the
    // system cannot read it.
    virtual std::optional<Value> value(std::string_view domain, std::string_view key, Error* error) = 0;
    // Writes the value (nullopt removes the key); false with the error when
    // the system cannot.
    [[nodiscard]] virtual bool setValue(
        const std::optional<Value>& value, std::string_view domain, std::string_view key, Error* error)
        = 0;
};

// No setting exists: every call fails with kUnsupported.
class UnsupportedSystemSettings final : public SystemSettings {
public:
    std::optional<Value> value(std::string_view domain, std::string_view key, Error* error) override;
    [[nodiscard]] bool setValue(
        const std::optional<Value>& value, std::string_view domain, std::string_view key, Error* error) override;
};

}
