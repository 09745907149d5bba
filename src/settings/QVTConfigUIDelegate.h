#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "settings/QVTConfigFileCredentials.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// Everything the settings-file reader and writer (QVTConfigFileManager) ask
// of the user, and what they tell the rest of the program about settings
// they stored. QVTOSXConfigFileController implements it with the
// application controller's dialogs and alerts.
//
// The operations after "Optional" have default implementations that do
// exactly what the reader does when its delegate has no such operation;
// an implementation overrides those it offers.
//
// Threads: main thread only. The prompts may answer before they return or
// later (on the main thread); every callback and completion handler is called
// exactly once, and the reader that passed it must live until then.
class QVTConfigUIDelegate {
public:
    // The password typed, or nullopt when the dialog was cancelled.
    using PasswordCallback = std::function<void(std::optional<SecureString> password)>;
    using CompletionHandler = std::function<void(bool confirmed)>;
    // The password typed (nullopt: cancelled), and the other arguments of
    // promptPasswordForHashedPassword handed back unchanged.
    using HashedPasswordCallback = std::function<void(std::optional<SecureString> password,
        const std::string& hashedPassword, const std::string& messageText, const std::string& title, int64_t attempts,
        CompletionHandler completionHandler)>;
    // The outcome of storing (null = stored).
    using StoreCallback = std::function<void(const Error* error)>;

    virtual ~QVTConfigUIDelegate() = default;

    // Required ------------------------------------------------------------------
    // A password dialog with the message (and the title); the typed password
    // goes to the callback.
    virtual void promptPasswordWithMessageText(const std::string& messageText, PasswordCallback callback) = 0;
    virtual void promptPasswordWithMessageText(
        const std::string& messageText, const std::string& title, PasswordCallback callback)
        = 0;
    // A password dialog; the callback receives the password and the other
    // arguments unchanged, and decides with them.
    virtual void promptPasswordForHashedPassword(const std::string& hashedPassword, const std::string& messageText,
        const std::string& title, int64_t attempts, HashedPasswordCallback callback,
        CompletionHandler completionHandler)
        = 0;
    virtual void showAlertWrongPassword() = 0;
    virtual void showAlertCorruptedSettings() = 0;
    virtual void showAlertWithError(const Error& error) = 0;
    virtual void showAlertWithTitle(const std::string& title, const std::string& text) = 0;
    // Whether settings may be saved without any protection.
    [[nodiscard]] virtual bool saveSettingsUnencrypted() = 0;
    virtual void presentErrorAlert(const Error& error) = 0;

    // Optional -------------------------------------------------------------------
    // Exam settings are about to be stored / were stored.
    virtual void willReconfigureTemporary() { }
    virtual void didReconfigureTemporaryForEditing(bool forEditing, const QVTConfigFileCredentials& qvtFileCredentials)
    {
    }
    // Client settings are about to be stored / were stored. The delegate
    // finishes the read through `callback`, or never when the program ends
    // instead.
    virtual void willReconfigurePermanently() { }
    virtual void didReconfigurePermanentlyForceConfiguringClient(bool forceConfiguringClient,
        const QVTConfigFileCredentials& qvtFileCredentials, bool showReconfiguredAlert, StoreCallback callback)
    {
        callback(nullptr);
    }
    // A password dialog that returns the typed password (nullopt: cancelled,
    // or no such dialog).
    virtual std::optional<SecureString> promptPasswordWithMessageTextModal(
        const std::string& messageText, const std::string& title)
    {
        return std::nullopt;
    }
    // The bytes of the client settings file; nullopt when there is none, or,
    // with `error` set, when there is one that cannot be read.
    virtual std::optional<Data> getQVTClientSettings(Error* error) { return std::nullopt; }
    // The client settings file was read (error null) or could not be.
    virtual void reconfigureClientWithQvtClientSettingsCallback(const Error* error) { }
};

}
