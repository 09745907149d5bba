#pragma once

#include <cstdint>
#include <string_view>

namespace lorvane {

// The settings error: the domain and codes of every failure of reading a
// settings file (QVTConfigFileManager). Callers may test the code: the
// browser fetches a settings link again after kQVTSettingsErrorNoValidPrefix.
inline constexpr std::string_view kQVTSettingsErrorDomain = "org.tarnwick.QVT";

enum QVTSettingsErrorCode : int64_t {
    // "Opening Settings Failed": no known prefix; the underlying error is
    // kQVTSettingsErrorParsing.
    kQVTSettingsErrorNoValidPrefix = 10,
    // "Parsing Settings Failed": only as the underlying error of code 10.
    kQVTSettingsErrorParsing = 11,
    // Another settings file is being read by the same reader.
    kQVTSettingsErrorReaderBusy = 12,
    // The exam or settings password dialog was cancelled.
    kQVTSettingsErrorPasswordCanceled = 101,
    // Five wrong exam or settings passwords.
    kQVTSettingsErrorWrongPassword = 102,
    // The dialog for an administrator password was cancelled.
    kQVTSettingsErrorAdminPasswordCanceled = 105,
    // Five wrong administrator passwords.
    kQVTSettingsErrorWrongAdminPassword = 106,
    // The identity of a "pkhs" file is missing or could not decrypt it.
    kQVTSettingsErrorIdentity = 110,
    // A value has another kind than its default.
    kQVTSettingsErrorWrongKind = 201,
    // The property list cannot be parsed or is no dictionary.
    kQVTSettingsErrorCorrupted = 205,
};

}
