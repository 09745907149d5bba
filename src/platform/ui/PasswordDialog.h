#pragma once

#include "platform/core/Data.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/WindowHandle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// Return codes of the password dialog.
inline constexpr int64_t kPasswordDialogCancel = 0;
inline constexpr int64_t kPasswordDialogOK = 1;

// A dialog with a message and one secure text field, closed with OK or
// Cancel. With a parent it is a sheet on the parent window, else a window of
// its own; `windowTitle` is the title of that window (nullopt: none).
// `windowWillRun` (when set) learns the dialog's window just before it runs,
// so that the caller can list it among its open dialogs.
struct PasswordDialog {
    AttributedString message;
    std::optional<std::string> windowTitle;
    WindowHandle parent;
    std::function<void(WindowHandle window)> windowWillRun = nullptr;
};

// What the user did: kPasswordDialogOK with the text typed, or
// kPasswordDialogCancel with an empty text.
struct PasswordDialogResult {
    int64_t returnCode = kPasswordDialogCancel;
    SecureString password;
};

}
