#pragma once

#include "platform/ui/WindowHandle.h"

#include <functional>
#include <memory>
#include <string>

namespace lorvane {

class Page;
class PageDelegate;
class ServerTrustHandler;

// What an engine behind PageEngine can do where engines differ. A
// default-made value describes an engine that offers everything; each field
// says what the program must do without it.
struct PageEngineCapabilities {
    // Navigation, new-window and response decisions may be answered after
    // the hook returned. Without it a reply that has not come when the hook
    // returns counts as Ignore there, and a later answer is dropped: to let
    // the user allow a refused URL, refuse first and load it again after the
    // answer.
    bool asynchronousPolicyDecisions = true;
    // decideResponse is asked for every frame response. Without it, only for
    // responses the page cannot show (those the engine would download): a
    // displayable type (text/xml, application/pdf with the viewer on) is
    // shown without asking.
    bool decidesEveryResponse = true;
    // The synchronous hooks may run a nested modal loop (an alert that waits
    // for the user). Without it they must return without waiting.
    bool modalLoopsInSynchronousHooks = true;
    // NavigationAction::downloadAttribute is reported. Without it a link
    // with a download attribute does not navigate: the engine asks
    // decideResponse for its response at once, with the attribute as the
    // suggested file name.
    bool navigationDownloadAttribute = true;
    // didCancelAuthenticationChallenge is called. Without it a log-in the
    // user still sees when its load stops can only be answered in vain.
    bool reportsCancelledAuthentication = true;
    // Page::setCustomUserAgent acts on that page alone. Without it, it sets
    // the agent of every page of the engine.
    bool userAgentPerPage = true;
    // The server-trust handler decides every https connection of the pages.
    // Without it, only those whose chain the engine's own verification
    // refused: the program may accept such a chain, but cannot refuse one
    // that chains to an anchor of the system (no certificate pinning, no
    // embedded CA as the only anchor).
    bool serverTrustForEveryConnection = true;

    bool operator==(const PageEngineCapabilities&) const = default;
};

// The engine of the pages in the program's browser windows (the additional
// windows, the help page, the temporary settings window); the exam's main
// page is the MainEngine's. Pages of one engine share one session: cookies,
// caches, remembered credentials and trusted certificates.
//
// Threads: main thread only. Lifetime: outlives every page it made.
class PageEngine {
public:
    virtual ~PageEngine();

    virtual const PageEngineCapabilities& capabilities() const = 0;

    // A new page whose view fills the content of the `host` window and
    // follows its size; with no window, a page without a view (it loads but
    // shows nothing). The page starts empty, with default preferences and the
    // default user agent.
    virtual std::unique_ptr<Page> createPage(PageDelegate& delegate, WindowHandle host) = 0;

    // The User-Agent the engine sends when a page has no custom one.
    virtual std::string defaultUserAgent() const = 0;

    // Forgets the session's cookies, caches, remembered credentials and
    // trusted certificates; the completion runs on the main thread when done.
    virtual void resetSession(std::function<void()> completion) = 0;

    // Installs the handler that decides server trust in the engine's place,
    // or, with null, leaves it to the engine's own verification (a chain it
    // refuses fails the load). The handler must outlive its installation.
    virtual void setServerTrustHandler(ServerTrustHandler* handler) = 0;
};

}
