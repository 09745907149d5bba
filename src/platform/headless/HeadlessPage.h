#pragma once

#include "platform/headless/HeadlessWebRecords.h"
#include "platform/ui/WindowHandle.h"
#include "platform/web/Page.h"
#include "platform/web/PageDelegate.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class HeadlessPageEngine;

enum class UserGesture { No, Yes };

// A page of the HeadlessPageEngine. The test acts as the page's user and
// scripts (navigate, scriptAlert, ...); the page calls its delegate in the
// engine's order and records what the delegate answered and what the page
// sent. One navigation of a frame:
//   1. decideNavigation (also for loads the program asks for, as the desktop
//      engines do); a link with a download attribute on an engine that cannot
//      report it skips to the response (PageEngineCapabilities);
//   2. didStartProvisionalLoad; a provisional load it replaces fails with
//      LoadErrorKind::Cancelled;
//   3. willSendRequest (User-Agent set by the engine), then for an https host
//      the server-trust handler, then the log-in (a credential used before in
//      the session is sent without asking);
//   4. per redirect: willSendRequest, decideNavigation (Ignore fails the load
//      as Cancelled), didReceiveServerRedirect, then 3 again for the target;
//   5. decideResponse (Ignore or Download fail the load as
//      FrameLoadInterrupted; Use of a type the page cannot show as
//      CannotShowMIMEType);
//   6. didCommitLoad, didReceiveTitle (when the document has one),
//      willSendRequest for each embedded resource, the sub-frames'
//      navigations, and didFinishLoad once they all ended (or didFailLoad for
//      a scripted failure after commit).
// A step that waits for a reply goes on when the reply comes; every step runs
// on its own turn of the main loop.
//
// Threads: main thread only (asserted). Lifetime: see Page; the test reads it through
// HeadlessPageEngine::headlessPage() or pages().
class HeadlessPage final : public Page {
public:
    // What the page's user (or script) does to navigate.
    struct Navigation {
        std::string url;
        NavigationType type = NavigationType::LinkClicked;
        // The frame that navigates; the main frame when absent.
        std::optional<WebFrame> frame;
        std::string method = "GET";
        std::optional<std::string> downloadAttribute;
        // A link with a target: asks for a new window of that name instead.
        std::optional<std::string> targetFrameName;
    };

    HeadlessPage(HeadlessPageEngine& engine, PageDelegate& delegate, WindowHandle host);
    ~HeadlessPage() override;
    HeadlessPage(const HeadlessPage&) = delete;
    HeadlessPage& operator=(const HeadlessPage&) = delete;

    // The page's user and scripts.
    void navigate(const Navigation& navigation);
    // window.open(url): blocked without a user gesture unless the page's
    // preferences let scripts open windows.
    void scriptOpensWindow(const std::string& url, UserGesture gesture);
    void scriptAlert(const std::string& message, std::optional<WebFrame> frame = std::nullopt);
    void scriptConfirm(const std::string& message, std::optional<WebFrame> frame = std::nullopt);
    void scriptPrompt(const std::string& message, const std::string& defaultText);
    void clickFileControl(FileSelection selection);
    // A script database outgrows its quota; with `originCanSetQuota` the
    // delegate may raise it (databaseQuota()).
    void scriptExceedsDatabaseQuota(const std::string& databaseName, bool originCanSetQuota);
    // The menu the user sees.
    std::vector<ContextMenuItem> openContextMenu(std::vector<ContextMenuItem> defaultItems);
    // Not taken by the delegate, a Command key with "c", "x" or "v" is the
    // page's own copy, cut or paste.
    void pressKey(const KeyEquivalent& key);
    // The text the user selected in a text field (what copy and cut take).
    void selectText(std::string text) { selectedText_ = std::move(text); }
    // What evaluateScript answers for the script (at first nullopt).
    void setScriptResult(const std::string& script, std::optional<std::string> result);

    // What happened, in order: one line per delegate call, e.g.
    // "decideNavigation main https://h.test/", "didFailLoad frame3 provisional -999".
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<HeadlessSentRequest>& sentRequests() const { return sentRequests_; }
    const std::vector<HeadlessDialog>& dialogs() const { return dialogs_; }
    const std::vector<std::string>& evaluatedScripts() const { return evaluatedScripts_; }
    const std::vector<EditingCommand>& editingCommands() const { return editingCommands_; }
    // Texts the page's paste or insertText inserted.
    const std::vector<std::string>& pastedTexts() const { return pastedTexts_; }
    const std::vector<std::vector<ContextMenuItem>>& contextMenus() const { return contextMenus_; }
    const std::vector<TextSizeChange>& textSizeChanges() const { return textSizeChanges_; }
    // The quota the delegate gave the page's origin, if any.
    const std::optional<uint64_t>& databaseQuota() const { return databaseQuota_; }
    double topInset() const { return topInset_; }
    const WebPreferences& preferences() const { return preferences_; }
    // The User-Agent its requests carry.
    std::string userAgent() const;
    WindowHandle hostWindow() const { return host_; }
    PageDelegate& delegate() const { return delegate_; }
    WebFrame mainFrame() const { return { mainFrameIdentifier_, true }; }
    // The frame whose committed or provisional document is `url`.
    std::optional<WebFrame> frameForURL(const std::string& url) const;
    // The back-forward list and the current entry's index in it.
    const std::vector<std::string>& historyEntries() const { return history_; }
    int historyIndex() const { return historyIndex_; }

    void load(const WebRequest& request) override;
    void reload() override;
    void stopLoading() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void goBack() override;
    void goForward() override;
    void setHistoryEnabled(bool enabled) override;
    bool isHistoryEnabled() const override { return historyEnabled_; }
    void setCustomUserAgent(const std::string& userAgent) override;
    void setPreferences(const WebPreferences& preferences) override { preferences_ = preferences; }
    void evaluateScript(const std::string& script, ScriptCompletion completion) override;
    void performEditingCommand(EditingCommand command) override;
    std::string selectedText() const override;
    // The text becomes a pasted text (pastedTexts()); the selection goes.
    void insertText(const std::string& text) override;
    void changeTextSize(TextSizeChange change) override { textSizeChanges_.push_back(change); }
    void setTopInset(double points) override { topInset_ = points; }
    std::string mainFrameURL() const override;
    std::string title() const override;
    bool hasDocument() const override;
    void close() override;
    bool isClosed() const override { return closed_; }

private:
    struct Frame;
    struct Load;
    // Whether a reply may come after its hook returned: policy decisions
    // only where the capabilities allow it, every other answer always.
    enum class ReplyTiming { Policy, Any };

    Frame* findFrame(uint64_t identifier);
    const Frame* findFrame(uint64_t identifier) const;
    std::string frameName(const WebFrame& frame) const;
    void record(std::string event) { events_.push_back(std::move(event)); }
    // Runs `step` on a later turn while the page is open.
    void post(std::function<void()> step);
    bool isCurrent(const Load& load) const;
    bool canShow(const std::string& mimeType) const;

    // Asks the delegate through `hook`; the answer (or `whenDropped`) goes to
    // `then` on a later turn, while the page is open.
    template <class T>
    void ask(const std::string& name, T whenDropped, ReplyTiming timing, const std::function<void(OnceReply<T>)>& hook,
        std::function<void(T)> then);
    void startNavigation(uint64_t frameIdentifier, WebRequest request, NavigationType type,
        std::optional<std::string> downloadAttribute, std::optional<int> historyTarget);
    void decideNavigation(std::shared_ptr<Load> load, const NavigationAction& action);
    void openNewWindow(const NavigationAction& action, const std::string& frameName);
    void openScriptWindow(const WebRequest& request);
    void beginProvisional(std::shared_ptr<Load> load);
    bool sendRequest(const WebFrame& frame, const WebRequest& request);
    void sendMainRequest(std::shared_ptr<Load> load);
    void lookUp(std::shared_ptr<Load> load);
    void checkServerTrust(std::shared_ptr<Load> load);
    void logIn(std::shared_ptr<Load> load);
    void followRedirect(std::shared_ptr<Load> load, const std::string& target);
    void respond(std::shared_ptr<Load> load, int statusCode);
    void commit(std::shared_ptr<Load> load);
    void loadCommittedDocument(std::shared_ptr<Load> load);
    void updateHistory(const Load& load);
    void failProvisional(const std::shared_ptr<Load>& load, LoadErrorKind kind);
    void frameLoadEnded(uint64_t frameIdentifier);
    void finishIfDone(uint64_t frameIdentifier);
    void removeSubFrames(uint64_t parentIdentifier);

    HeadlessPageEngine& engine_;
    PageDelegate& delegate_;
    WindowHandle host_;
    std::shared_ptr<bool> alive_;
    bool closed_ = false;
    uint64_t mainFrameIdentifier_ = 0;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::vector<std::string> history_;
    int historyIndex_ = -1;
    bool historyEnabled_ = true;
    std::string customUserAgent_;
    WebPreferences preferences_;
    std::optional<uint64_t> pendingChallenge_;
    std::string selectedText_;
    std::map<std::string, std::optional<std::string>> scriptResults_;

    std::vector<std::string> events_;
    std::vector<HeadlessSentRequest> sentRequests_;
    std::vector<HeadlessDialog> dialogs_;
    std::vector<std::string> evaluatedScripts_;
    std::vector<EditingCommand> editingCommands_;
    std::vector<std::string> pastedTexts_;
    std::vector<std::vector<ContextMenuItem>> contextMenus_;
    std::vector<TextSizeChange> textSizeChanges_;
    std::optional<uint64_t> databaseQuota_;
    double topInset_ = 0;
};

}
