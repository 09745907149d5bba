#include "browser/PageLogIn.h"

#include "app/QVTController.h"
#include "browser/QVTOSXBrowserController.h"
#include "logging/core/Log.h"

namespace lorvane {

PageLogIn::PageLogIn(QVTOSXBrowserController& browserController, Answered answered)
    : browserController_(browserController)
    , answered_(std::move(answered))
{
}

// A challenge still waiting is cancelled by its reply.
PageLogIn::~PageLogIn() = default;

void PageLogIn::ask(WindowHandle window, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply)
{
    if (challenge.previousFailureCount > 2) {
        DDLogWarn("Log-in for %s failed three times: cancelled", challenge.space.host.c_str());
        return reply(AuthenticationAnswer::cancel());
    }
    // A new challenge replaces the one pending: that one is cancelled, never left waiting.
    if (pending_)
        pending_->reply(AuthenticationAnswer::cancel());
    pending_ = Pending { challenge.identifier, std::move(reply) };
    const std::string place = challenge.space.protocol + "://" + challenge.space.host;
    std::string text;
    if (challenge.previousFailureCount > 0) {
        text = "The user name or password you entered for " + place
            + " was incorrect. Make sure you\u2019re entering them correctly, and then try again.";
    } else {
        text = "To proceed, you must log in to\n" + place;
        lastUsername_.clear();
    }
    std::weak_ptr<int> alive = alive_;
    const uint64_t identifier = challenge.identifier;
    browserController_.qvtController().showEnterUsernamePasswordDialog(text, window,
        std::string("Authentication Required"), lastUsername_,
        [this, alive, identifier](const std::string& username, const SecureString& password, int64_t code) {
            if (!alive.expired())
                entered(identifier, username, password, code);
        });
}

void PageLogIn::entered(uint64_t identifier, const std::string& username, const SecureString& password, int64_t code)
{
    // The answer of a sheet whose challenge was replaced or given up meanwhile changes nothing.
    if (!pending_ || pending_->identifier != identifier)
        return;
    Pending pending = std::move(*pending_);
    pending_.reset();
    if (code == QVTController::kUsernamePasswordOK) {
        lastUsername_ = username;
        pending.reply(AuthenticationAnswer::useCredential(username, password));
        if (answered_)
            answered_(username, password);
        return;
    }
    pending.reply(AuthenticationAnswer::cancel());
    if (answered_)
        answered_(std::nullopt, SecureString());
}

void PageLogIn::cancelled(uint64_t challengeIdentifier)
{
    if (!pending_ || pending_->identifier != challengeIdentifier)
        return;
    browserController_.qvtController().hideEnterUsernamePasswordDialog();
}

void PageLogIn::cancelPending()
{
    if (pending_)
        cancelled(pending_->identifier);
}

}
