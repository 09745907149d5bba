#pragma once

#include "platform/desktop/DesktopHostResolver.h"
#include "platform/web/PageEngine.h"

#include <memory>

namespace lorvane {

struct DesktopPageSession;

// The engine of the browser windows' pages on Qt WebEngine (Chromium): one
// off-the-record profile shared by its pages, apart from the main page's, with
// the user agent the program sets. What it cannot do is in its capabilities:
// policy decisions are answered while the hook runs, responses the page can
// show are not asked for, the synchronous hooks must not wait for the user,
// the user agent is the profile's, only refused certificates reach the
// server-trust handler.
//
// Every request of a page (main resource, redirects, sub-frames, embedded
// resources, downloads, WebSocket upgrades) passes PageDelegate::willSendRequest
// from the engine's request hook on the main thread; the hook must return at
// once (a decision that needs the user refuses the request and loads again
// after the answer). No page starts a service worker, whose requests would
// belong to no page and pass no delegate. Downloads go into a folder the
// engine makes under the temporary folder and removes when it goes.
//
// Threads: main thread only (asserted); delegate calls come from the
// application's event loop. Lifetime: must outlive its pages (their engine
// objects go with it); the host resolver must outlive the engine.
class DesktopPageEngine final : public PageEngine {
public:
    explicit DesktopPageEngine(DesktopHostResolver hostResolver);
    ~DesktopPageEngine() override;
    DesktopPageEngine(const DesktopPageEngine&) = delete;
    DesktopPageEngine& operator=(const DesktopPageEngine&) = delete;

    const PageEngineCapabilities& capabilities() const override;
    std::unique_ptr<Page> createPage(PageDelegate& delegate, WindowHandle host) override;
    std::string defaultUserAgent() const override;
    void resetSession(std::function<void()> completion) override;
    void setServerTrustHandler(ServerTrustHandler* handler) override;

    // The widget showing the page (a QWidget), or null for a page without a
    // view or of another engine.
    static void* viewForTesting(const Page& page);

private:
    DesktopHostResolver hostResolver_;
    std::unique_ptr<DesktopPageSession> session_;
};

}
