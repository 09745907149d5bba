#pragma once

#include "platform/headless/HeadlessWebRecords.h"
#include "platform/web/OnceReply.h"
#include "platform/web/PageEngine.h"
#include "platform/web/ResponseDecision.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class HeadlessPage;
class HeadlessWeb;
class HeadlessPasteboard;
class Runtime;
struct HeadlessResource;
struct ProtectionSpace;

// The simulated engine of the browser windows' pages, loading from a
// HeadlessWeb. Its pages (HeadlessPage) call their delegates in the order the
// desktop engines do and record what the program answered; the engine keeps
// the session (credentials used, a shared user agent) and the downloads.
//
// It offers every capability at first; setCapabilities() takes some away, so
// that a test sees the program cope with an engine that lacks them: the
// engine then behaves as such an engine does (late replies dropped,
// displayable responses shown without asking, ...). A synchronous hook that
// runs a nested main loop where the capabilities forbid it is reported to
// the failure handler.
//
// Downloads write the resource's body into a folder the engine makes under
// the temporary folder on the first download and removes when it goes.
//
// Threads: main thread only (asserted); every delegate call comes on a later turn of the
// runtime's main loop than what caused it. Lifetime: borrows the runtime, the
// web and the pasteboard; must outlive its pages (asserted).
class HeadlessPageEngine final : public PageEngine {
public:
    HeadlessPageEngine(Runtime& runtime, HeadlessWeb& web, HeadlessPasteboard& pasteboard);
    ~HeadlessPageEngine() override;
    HeadlessPageEngine(const HeadlessPageEngine&) = delete;
    HeadlessPageEngine& operator=(const HeadlessPageEngine&) = delete;

    void setCapabilities(const PageEngineCapabilities& capabilities) { capabilities_ = capabilities; }
    void setDefaultUserAgent(std::string userAgent) { defaultUserAgent_ = std::move(userAgent); }
    // Where misuse goes (a nested loop in a synchronous hook); at first it
    // stops the process.
    void setFailureHandler(std::function<void(const std::string& problem)> handler);

    const PageEngineCapabilities& capabilities() const override { return capabilities_; }
    std::unique_ptr<Page> createPage(PageDelegate& delegate, WindowHandle host) override;
    std::string defaultUserAgent() const override { return defaultUserAgent_; }
    void resetSession(std::function<void()> completion) override;
    void setServerTrustHandler(ServerTrustHandler* handler) override { serverTrustHandler_ = handler; }

    // The pages that exist, oldest first (closed ones included until destroyed).
    const std::vector<HeadlessPage*>& pages() const { return pages_; }
    // The engine's page behind `page`; null for a page of another engine.
    HeadlessPage* headlessPage(const Page* page) const;
    ServerTrustHandler* serverTrustHandler() const { return serverTrustHandler_; }
    // Every download, oldest first.
    const std::vector<HeadlessDownload>& downloads() const { return downloads_; }
    int sessionResets() const { return sessionResets_; }

private:
    friend class HeadlessPage;

    Runtime& runtime() { return runtime_; }
    HeadlessWeb& web() { return web_; }
    HeadlessPasteboard& pasteboard() { return pasteboard_; }
    uint64_t nextIdentifier() { return ++lastIdentifier_; }
    void report(const std::string& problem) { failureHandler_(problem); }
    void assertMainThread() const;
    // Runs a synchronous hook; reports a nested main loop it ran where the
    // capabilities forbid one.
    void callSynchronousHook(const std::string& name, const std::function<void()>& hook);
    void pageCreated(HeadlessPage& page);
    void pageDestroyed(HeadlessPage& page);

    // The User-Agent of a page whose own is `custom` (as last set on it).
    std::string userAgentFor(const std::string& custom) const;
    void setSharedUserAgent(const std::string& userAgent) { sharedUserAgent_ = userAgent; }
    // The credential used for the space in this session.
    const std::pair<std::string, std::string>* rememberedCredential(const ProtectionSpace& space) const;
    void rememberCredential(const ProtectionSpace& space, std::string user, std::string password);

    void startDownload(
        const WebResponse& response, const HeadlessResource& resource, ResponseDecision::DownloadCompletion completion);
    std::string ensureDownloadFolder();

    Runtime& runtime_;
    HeadlessWeb& web_;
    HeadlessPasteboard& pasteboard_;
    std::shared_ptr<bool> alive_;
    std::function<void(const std::string&)> failureHandler_;
    PageEngineCapabilities capabilities_;
    std::string defaultUserAgent_;
    std::string sharedUserAgent_;
    ServerTrustHandler* serverTrustHandler_ = nullptr;
    uint64_t lastIdentifier_ = 0;
    std::vector<HeadlessPage*> pages_;
    std::map<std::string, std::pair<std::string, std::string>> credentials_;
    std::vector<HeadlessDownload> downloads_;
    std::string downloadFolder_;
    int sessionResets_ = 0;
};

}
