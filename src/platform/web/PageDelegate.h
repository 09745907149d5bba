#pragma once

#include "platform/ui/Input.h"
#include "platform/web/AuthenticationChallenge.h"
#include "platform/web/LoadError.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/OnceReply.h"
#include "platform/web/ResponseDecision.h"
#include "platform/web/WebFrame.h"
#include "platform/web/WebRequest.h"
#include "platform/web/WebResponse.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class Page;

enum class RequestVerdict { Send, Cancel };

// Whether a load failed before its document was committed (the provisional
// phase: policy, request, redirects, response) or after.
enum class LoadPhase { Provisional, Committed };

// Whether a file control takes one file or several.
enum class FileSelection { Single, Multiple };

// An entry of a page's context menu. The engine's own entries keep its tags;
// the developer tools' "Inspect Element" has kContextMenuTagInspectElement on
// every engine.
inline constexpr int kContextMenuTagInspectElement = 2024;
struct ContextMenuItem {
    int tag = 0;
    std::string title {};

    bool operator==(const ContextMenuItem&) const = default;
};

// A key press with the characters it types, offered to the program before the
// page handles it.
struct KeyEquivalent {
    ModifierFlags modifiers {};
    // What the key types with the modifiers held, e.g. "c"; "C" with Shift.
    std::string characters {};
};

// What a page asks of the program: its policy, frame-load, resource-load and
// UI delegate in one. The browser windows implement it.
//
// Order of one navigation (see HeadlessPage for the engine this platform
// tests with): decideNavigation -> didStartProvisionalLoad -> willSendRequest
// -> [per redirect: willSendRequest -> decideNavigation ->
// didReceiveServerRedirect] -> decideResponse -> didCommitLoad ->
// didReceiveTitle -> willSendRequest per embedded resource and sub-frame
// navigations -> didFinishLoad (after the sub-frames) or didFailLoad.
//
// Answers through OnceReply may come at once or later (the user decides),
// except where PageEngineCapabilities says the engine cannot wait. The
// synchronous hooks (willSendRequest, createPageForScript, contextMenuItems,
// performKeyEquivalent) must return without waiting for the user where
// PageEngineCapabilities::modalLoopsInSynchronousHooks is off.
//
// Threads: every call on the main thread. The page may be closed or
// destroyed inside any call; the engine then stops there.
class PageDelegate {
public:
    virtual ~PageDelegate();

    // Every request of the page before it is sent: the main resource, each
    // redirect, sub-frames and embedded resources. Cancel makes the load of
    // that resource fail with LoadErrorKind::Cancelled. Fields set in
    // `headersToSet` are sent, replacing the engine's field of the same name;
    // nothing else of the request can change.
    virtual RequestVerdict willSendRequest(
        Page& page, const WebFrame& frame, const WebRequest& request, HttpHeaders& headersToSet)
        = 0;

    // A navigation of one of the page's frames (a dropped reply ignores).
    virtual void decideNavigation(Page& page, const NavigationAction& action, OnceReply<NavigationPolicy> reply) = 0;
    // A link with a target asks for a window named `frameName`; Use lets the
    // engine ask createPageForScript for it (a dropped reply ignores).
    virtual void decideNewWindow(
        Page& page, const NavigationAction& action, const std::string& frameName, OnceReply<NavigationPolicy> reply)
        = 0;
    // A script opens a window (or a new-window action was used): the page to
    // load it in, or null to refuse. The engine then loads the request into
    // the returned page's main frame, which passes that page's decisions.
    // Pop-ups without a user gesture are blocked by the engine before this
    // is asked unless WebPreferences::javaScriptCanOpenWindowsAutomatically.
    virtual Page* createPageForScript(Page& opener, const WebRequest& request) = 0;
    // A frame received a response (see
    // PageEngineCapabilities::decidesEveryResponse); a dropped reply ignores.
    virtual void decideResponse(
        Page& page, const WebFrame& frame, const WebResponse& response, OnceReply<ResponseDecision> reply)
        = 0;

    virtual void didStartProvisionalLoad(Page& page, const WebFrame& frame, const WebRequest& request) = 0;
    virtual void didReceiveServerRedirect(Page& page, const WebFrame& frame, const WebRequest& newRequest) = 0;
    virtual void didCommitLoad(Page& page, const WebFrame& frame) = 0;
    virtual void didReceiveTitle(Page& page, const WebFrame& frame, const std::string& title) = 0;
    virtual void didFinishLoad(Page& page, const WebFrame& frame) = 0;
    // `failedRequest` is the provisional request (Provisional) or the
    // committed document's request (Committed): what a retry loads again.
    virtual void didFailLoad(
        Page& page, const WebFrame& frame, LoadPhase phase, const LoadError& error, const WebRequest& failedRequest)
        = 0;

    // Script dialogs; the script waits for the answer. A dropped alert reply
    // closes the alert, a dropped confirmation answers false, a dropped prompt
    // answers null.
    virtual void runScriptAlert(Page& page, const WebFrame& frame, const std::string& message, OnceReply<void> reply)
        = 0;
    virtual void runScriptConfirm(Page& page, const WebFrame& frame, const std::string& message, OnceReply<bool> reply)
        = 0;
    virtual void runScriptPrompt(Page& page, const WebFrame& frame, const std::string& message,
        const std::string& defaultText, OnceReply<std::optional<std::string>> reply)
        = 0;
    // A file control of the page wants files: their paths, or none (also
    // what a dropped reply answers) to choose nothing.
    virtual void runOpenPanel(Page& page, FileSelection selection, OnceReply<std::vector<std::string>> reply) = 0;

    // A script database of `origin` outgrew its quota. `setQuota` gives the
    // origin a new quota in bytes; null when the engine cannot change it.
    virtual void exceededDatabaseQuota(Page& page, const WebFrame& frame, const std::string& origin,
        const std::string& databaseName, std::function<void(uint64_t bytes)> setQuota)
        = 0;

    // A log-in for a load of the page (a dropped reply cancels).
    virtual void didReceiveAuthenticationChallenge(
        Page& page, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply)
        = 0;
    // The engine gave up a challenge it is still owed an answer for (the
    // load stopped); the reply for it is no longer needed. Only where
    // PageEngineCapabilities::reportsCancelledAuthentication.
    virtual void didCancelAuthenticationChallenge(Page& page, uint64_t challengeIdentifier) = 0;

    // The entries of the context menu the user opens; none shows no menu.
    virtual std::vector<ContextMenuItem> contextMenuItems(Page& page, std::vector<ContextMenuItem> defaultItems) = 0;
    // A key press with modifiers, before the page sees it: true when the
    // program handled it (the page does not see it).
    virtual bool performKeyEquivalent(Page& page, const KeyEquivalent& key) = 0;
};

}
