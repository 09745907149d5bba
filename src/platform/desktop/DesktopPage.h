#pragma once

// A page of the DesktopPageEngine. Internal to platform/desktop: this header
// includes Qt.

#include "platform/desktop/DesktopPageSession.h"
#include "platform/web/Page.h"
#include "platform/web/PageDelegate.h"

#include <QPointer>
#include <QWebEnginePage>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAuthenticator;
class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace lorvane {

class DesktopPage;
class ServerTrustHandler;

// The engine's page object, passing its virtual hooks to the DesktopPage.
class DesktopEnginePage final : public QWebEnginePage {
public:
    DesktopEnginePage(QWebEngineProfile* profile, DesktopPage& owner);

    // The page it belongs to is going: no hook reaches it from now on.
    void detach() { owner_ = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(
        const QUrl& securityOrigin, const QString& message, const QString& defaultValue, QString* result) override;
    QStringList chooseFiles(
        FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes) override;

private:
    DesktopPage* owner_;
};

class DesktopPage final : public Page {
public:
    DesktopPage(DesktopPageSession& session, PageDelegate& delegate, QWidget* host);
    ~DesktopPage() override;
    DesktopPage(const DesktopPage&) = delete;
    DesktopPage& operator=(const DesktopPage&) = delete;

    QWebEnginePage* enginePage() const { return page_; }
    QWebEngineView* view() const { return view_; }
    PageDelegate& delegate() const { return delegate_; }
    WebFrame mainFrame() const { return { mainFrame_, true }; }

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
    void setPreferences(const WebPreferences& preferences) override;
    void evaluateScript(const std::string& script, ScriptCompletion completion) override;
    void performEditingCommand(EditingCommand command) override;
    std::string selectedText() const override;
    void insertText(const std::string& text) override;
    void changeTextSize(TextSizeChange change) override;
    void setTopInset(double points) override;
    std::string mainFrameURL() const override;
    std::string title() const override { return title_; }
    bool hasDocument() const override { return committed_.has_value() || provisional_.has_value(); }
    void close() override;
    bool isClosed() const override { return closed_; }

    // The engine's hooks.
    bool navigationRequested(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
    RequestVerdict requestWillBeSent(const WebRequest& request, bool mainFrame, bool subFrameDocument,
        HttpHeaders& headersToSet);
    void scriptAlert(const QString& message);
    bool scriptConfirm(const QString& message);
    std::optional<std::string> scriptPrompt(const QString& message, const QString& defaultValue);
    QStringList chooseFiles(FileSelection selection);
    // Shows the window a script of another page opened.
    void adoptWindow(QWebEngineNewWindowRequest& request);

private:
    void connectSignals();
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void titleChanged(const QString& title);
    void commitIfProvisional();
    // Ends the provisional load as a cancelled log-in when it is one.
    bool failIfAuthenticationCancelled();
    void newWindowRequested(QWebEngineNewWindowRequest& request);
    void certificateError(const QWebEngineCertificateError& error);
    void authenticationRequired(const QUrl& url, QAuthenticator* authenticator);
    void finishPendingScripts();
    // Spins the event loop until `answered` or the page closes.
    void waitFor(const std::shared_ptr<bool>& answered);

    DesktopPageSession& session_;
    PageDelegate& delegate_;
    std::shared_ptr<bool> alive_;
    // The context of the connections to the engine page's signals: resetting
    // it cuts them.
    std::unique_ptr<QObject> connections_;
    QPointer<QWebEngineView> view_;
    QPointer<DesktopEnginePage> page_;
    bool closed_ = false;
    uint64_t mainFrame_ = 0;
    // Sub-frames are not told apart by the engine: they share one frame.
    uint64_t subFrame_ = 0;
    std::optional<WebRequest> provisional_;
    std::optional<WebRequest> committed_;
    // A navigation the delegate refused: the engine ends it as a failed load
    // of the current page, which is not one.
    std::optional<QUrl> refusedNavigation_;
    // The program stopped the provisional load (it ends as cancelled).
    bool stopRequested_ = false;
    std::string title_;
    bool historyEnabled_ = true;
    WebPreferences preferences_;
    // The main resource whose log-in the delegate cancelled: its load fails.
    std::optional<std::string> cancelledAuthentication_;
    // The current load was ended for the delegate before the engine ended it.
    bool endedByUs_ = false;
    // Credentials given per protection space: the refusals the server made.
    std::map<std::string, int> authenticationAnswers_;
    // Completions of evaluated scripts not yet answered.
    std::vector<std::shared_ptr<ScriptCompletion>> pendingScripts_;
};

}
