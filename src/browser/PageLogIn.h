#pragma once

#include "platform/ui/WindowHandle.h"
#include "platform/web/AuthenticationChallenge.h"
#include "platform/web/OnceReply.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvane {

class QVTOSXBrowserController;

// The log-ins a page's loads ask for, answered by the person through the
// application controller's user-name and password sheet: every browser
// window's, the exam's main page included. One challenge waits at a time: a
// new one cancels the one still waiting; more than two refused attempts are
// cancelled without a sheet; a sheet the program closes, or confirmed empty,
// cancels its challenge.
//
// Threads: main thread only. Lifetime: borrows the window manager, which
// outlives it; a challenge still waiting when it goes is cancelled.
class PageLogIn {
public:
    // Told after each answer of the person: the credential confirmed, or
    // none (cancelled, or the sheet closed by the program).
    using Answered = std::function<void(const std::optional<std::string>& user, const SecureString& password)>;

    PageLogIn(QVTOSXBrowserController& browserController, Answered answered);
    ~PageLogIn();
    PageLogIn(const PageLogIn&) = delete;
    PageLogIn& operator=(const PageLogIn&) = delete;

    // Asks for the log-in `challenge` wants, with the sheet on `window`.
    void ask(WindowHandle window, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply);
    // The engine gave up the challenge (its load stopped): the sheet closes.
    void cancelled(uint64_t challengeIdentifier);
    // Cancels the challenge waiting, if any, and closes its sheet.
    void cancelPending();

private:
    struct Pending {
        uint64_t identifier = 0;
        OnceReply<AuthenticationAnswer> reply;
    };

    void entered(uint64_t identifier, const std::string& username, const SecureString& password, int64_t code);

    QVTOSXBrowserController& browserController_;
    Answered answered_;
    std::optional<Pending> pending_;
    std::string lastUsername_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}
