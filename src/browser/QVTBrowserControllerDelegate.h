#pragma once

#include "platform/core/Data.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// What the browser controller asks of the browser window manager
// (QVTOSXBrowserController implements it): the log-in sheet of the HTTPS
// interception layer's challenges and the words that name the page in it.
//
// Threads: main thread only.
class QVTBrowserControllerDelegate {
public:
    // Called once when the log-in sheet ends: the user name and password
    // typed, and 1 (confirmed), 0 (cancelled) or 2 (closed by the program).
    using LoginDidEnd = std::function<void(const std::string& username, const SecureString& password, int64_t returnCode)>;

    virtual ~QVTBrowserControllerDelegate() = default;

    // Shows the user-name and password sheet on the active browser window
    // with `text`, `title` and the user name filled in.
    virtual void showEnterUsernamePasswordDialog(
        const std::string& text, const std::string& title, const std::string& username, LoginDidEnd didEnd)
        = 0;
    // Closes that sheet (its completion runs with return code 2).
    virtual void hideEnterUsernamePasswordDialog() = 0;
    // "the exam page" or "the webpage" when the active window must not show
    // its URL; nullopt when it may.
    virtual std::optional<std::string> showURLplaceholderTitleForWebpage() = 0;
};

}
