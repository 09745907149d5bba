// What a browser window's page may load: the quit link, the URL filter on
// navigations and (with the content filter) on every resource, learning
// mode's sheet, the request-hash headers, settings links, and windows opened
// by links and scripts.

#include "browser/QVTBrowserWindow.h"

#include "app/QVTController.h"
#include "browser/KKDomain.h"
#include "browser/MainPageNavigationPolicy.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTOSXBrowserController.h"
#include "browser/QVTURLFilter.h"
#include "browser/QVTURLFilterExpression.h"
#include "browser/URLSchemes.h"
#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <algorithm>

namespace lorvane {

namespace {

// A URL no page of the exam opens, whatever the filter says: a local file,
// the engine's own pages, another program's scheme (logged).
bool refusedURL(const std::string& url)
{
    if (schemeUse(url) != SchemeUse::Refused && !isBlockedNavigationPage(url))
        return false;
    DDLogWarn("A browser window may not open %s: no page of the exam opens such a URL", url.c_str());
    return true;
}

constexpr std::string_view kQuitURLConfirmKey = "org_tarnwick_QVT_quitURLConfirm";
constexpr std::string_view kSendBrowserExamKeyKey = "org_tarnwick_QVT_sendBrowserExamKey";
constexpr std::string_view kNewBrowserWindowByScriptPolicyKey = "org_tarnwick_QVT_newBrowserWindowByScriptPolicy";
constexpr std::string_view kNewBrowserWindowByLinkPolicyKey = "org_tarnwick_QVT_newBrowserWindowByLinkPolicy";
constexpr std::string_view kNewBrowserWindowByLinkBlockForeignKey = "org_tarnwick_QVT_newBrowserWindowByLinkBlockForeign";
constexpr std::string_view kURLFilterMessageKey = "org_tarnwick_QVT_URLFilterMessage";
constexpr auto kFilterMessageDuration = std::chrono::seconds(1);

QVTEncryptedUserDefaults& settingsStore()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

std::string trimmedSlashes(std::string_view text)
{
    const size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of('/') - first + 1));
}

std::optional<std::string> hostOf(const std::string& url)
{
    const std::optional<URL> parsed = URL::parse(url);
    return parsed ? parsed->host() : std::nullopt;
}

URLFilterVerdict verdictFor(const std::string& url)
{
    const std::optional<URL> parsed = URL::parse(url);
    return parsed ? QVTURLFilter::sharedQVTURLFilter().testURLAllowed(*parsed) : URLFilterVerdict::Block;
}

bool hasPathExtension(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < last.size();
}

// The directory a rule for `path` proposes.
std::string directoryPattern(const std::string& path)
{
    if (!hasPathExtension(path))
        return path.size() < 2 ? std::string() : path + "/*";
    // The components: "/" first, then each name.
    std::vector<std::string_view> components { "/" };
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of('/');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const size_t end = rest.find('/');
        components.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (components.size() >= 3) {
        std::string directory = "/";
        for (size_t index = 1; index + 1 < components.size(); ++index) {
            if (index > 1)
                directory += "/";
            directory += components[index];
        }
        return directory + "/*";
    }
    return components.size() == 2 ? std::string("/*") : std::string();
}

}

// The quit link.

bool QVTBrowserWindow::quitURLTest(const std::string& url)
{
    if (quitURLTrimmed_.empty() || trimmedSlashes(url) != quitURLTrimmed_)
        return false;
    DDLogInfo("A browser window followed the quit link");
    QVTSessionState::setExitQVTFromBrowser(true);
    QVTSessionState::setClosingReason("Quit URL");
    NotificationCenter::defaultCenter().post(
        settingsStore().secureBoolForKey(kQuitURLConfirmKey) ? "requestQuitWPwdNotification" : "requestQuitNotification",
        {}, &window_);
    return true;
}

// Every request.

RequestVerdict QVTBrowserWindow::willSendRequest(Page& page, const WebFrame&, const WebRequest& request, HttpHeaders& headersToSet)
{
    if (refusedURL(request.url))
        return RequestVerdict::Cancel;
    if (quitURLTest(request.url))
        return RequestVerdict::Send;
    // A document the engine makes itself reaches no server: what it loads is asked for itself.
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    if (filter.enableURLFilter() && filter.enableContentFilter() && !isTemporaryWindowWhileStartingUp()
        && !MainPageNavigationPolicy::reachesNoServer(request.url)) {
        const URLFilterVerdict verdict = verdictFor(request.url);
        if (verdict != URLFilterVerdict::Allow) {
            DDLogInfo("URL filter: resource %s refused", request.url.c_str());
            QVTSessionState::recordBlockedURL(request.url);
            Page* reloading = &page;
            showURLFilterAlertSheet(request.url, /*contentFilter=*/true, verdict, [this, reloading] {
                if (QVTWebView* view = webViewOfPage(*reloading))
                    view->page().reload();
            });
            return RequestVerdict::Cancel;
        }
    }
    if (settingsStore().secureBoolForKey(kSendBrowserExamKeyKey))
        browserController_.browserController().addRequestHashHeaders(request.url, headersToSet);
    return RequestVerdict::Send;
}

// Navigations.

void QVTBrowserWindow::decideNavigation(Page& page, const NavigationAction& action, OnceReply<NavigationPolicy> reply)
{
    const std::optional<std::string> currentMainHost = browserController_.currentMainHost();
    const WebRequest& request = action.request;
    if (allowDownloads_)
        downloadFilename_ = action.downloadAttribute;
    if (refusedURL(request.url) || quitURLTest(request.url))
        return reply(NavigationPolicy::Ignore);

    // A sub-frame's document that reaches no server is judged by the page that made it.
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    const bool madeByItsPage = !action.frame.isMain && MainPageNavigationPolicy::reachesNoServer(request.url);
    if (filter.enableURLFilter() && !isTemporaryWindowWhileStartingUp() && !madeByItsPage) {
        const URLFilterVerdict verdict = verdictFor(request.url);
        if (verdict != URLFilterVerdict::Allow) {
            DDLogInfo("URL filter: navigation to %s refused", request.url.c_str());
            QVTSessionState::recordBlockedURL(request.url);
            if (!action.frame.isMain || !webViewOfPage(page))
                return reply(NavigationPolicy::Ignore);
            Page* sending = &page;
            const bool asked = showURLFilterAlertSheet(request.url, /*contentFilter=*/false, verdict,
                [this, sending, request] {
                    if (QVTWebView* view = webViewOfPage(*sending))
                        view->page().load(request);
                });
            if (!asked)
                closeScriptOpenedWindowAfterRefusal(page);
            return reply(NavigationPolicy::Ignore);
        }
    }

    const std::optional<URL> url = URL::parse(request.url);
    if (url && (url->scheme() == "qvt" || url->scheme() == "qvts")) {
        browserController_.openConfigFromQVTURL(request.url);
        return reply(NavigationPolicy::Ignore);
    }

    if (!currentMainHost)
        return reply(NavigationPolicy::Use);
    // Only a page a script opened (an invisible web view) is redirected: the
    // window's own page always navigates.
    if (&page == &webView_->page())
        return reply(NavigationPolicy::Use);
    const int64_t policy = settingsStore().secureIntegerForKey(kNewBrowserWindowByScriptPolicyKey);
    if (policy == 0) {
        retireInvisibleWebView(page);
        return reply(NavigationPolicy::Ignore);
    }
    if (policy == 1) {
        webView_->page().load(request);
        retireInvisibleWebView(page);
        return reply(NavigationPolicy::Ignore);
    }
    reply(NavigationPolicy::Use);
}

void QVTBrowserWindow::decideNewWindow(
    Page& page, const NavigationAction& action, const std::string&, OnceReply<NavigationPolicy> reply)
{
    // The engine opens no window of its own: this window opens or loads where the settings say.
    reply(NavigationPolicy::Ignore);
    if (settingsStore().secureIntegerForKey(kNewBrowserWindowByLinkPolicyKey) == 0)
        return;
    const WebRequest& request = action.request;
    if (refusedURL(request.url))
        return;
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    if (filter.enableURLFilter() && !isTemporaryWindowWhileStartingUp()) {
        const URLFilterVerdict verdict = verdictFor(request.url);
        if (verdict != URLFilterVerdict::Allow) {
            DDLogInfo("URL filter: new window for %s refused", request.url.c_str());
            QVTSessionState::recordBlockedURL(request.url);
            Page* sending = &page;
            showURLFilterAlertSheet(request.url, /*contentFilter=*/false, verdict, [this, sending, request] {
                if (webViewOfPage(*sending))
                    openLinkInNewWindow(*sending, request);
            });
            return;
        }
    }
    openLinkInNewWindow(page, request);
}

void QVTBrowserWindow::openLinkInNewWindow(Page& sending, const WebRequest& request)
{
    if (settingsStore().secureBoolForKey(kNewBrowserWindowByLinkBlockForeignKey)) {
        const std::optional<std::string> mainHost = browserController_.currentMainHost();
        if (!mainHost || mainHost != hostOf(request.mainDocumentURL)) {
            DDLogInfo("A link to %s in a new window was refused: its page is not on the exam's host", request.url.c_str());
            return;
        }
    }
    const int64_t policy = settingsStore().secureIntegerForKey(kNewBrowserWindowByLinkPolicyKey);
    if (policy == 2) {
        if (QVTWebView* view = browserController_.openAndShowWebView())
            view->page().load(request);
    } else if (policy == 1) {
        sending.load(request);
    }
}

Page* QVTBrowserWindow::createPageForScript(Page&, const WebRequest& request)
{
    const int64_t policy = settingsStore().secureIntegerForKey(kNewBrowserWindowByScriptPolicyKey);
    if (policy == 0)
        return nullptr;
    const MyGlobals& globals = MyGlobals::sharedMyGlobals();
    if (browserController_.qvtController().platform().application.presentationOptions() != globals.presentationOptions()
        || globals.flashChangedPresentationOptions()) {
        DDLogWarn("A script's window for %s was refused: the presentation options were changed", request.url.c_str());
        return nullptr;
    }
    if (policy == 2) {
        QVTWebView* view = browserController_.openAndShowWebView();
        if (!view)
            return nullptr;
        view->setCreatingWebView(webView_.get());
        return &view->page();
    }
    if (policy == 1) {
        auto view = std::make_unique<QVTWebView>(engine_, *this, WindowHandle(), browserController_);
        view->setCreatingWebView(webView_.get());
        invisibleWebViews_.push_back(std::move(view));
        return &invisibleWebViews_.back()->page();
    }
    return nullptr;
}

void QVTBrowserWindow::retireInvisibleWebView(Page& page)
{
    auto found = std::find_if(invisibleWebViews_.begin(), invisibleWebViews_.end(),
        [&page](const std::unique_ptr<QVTWebView>& view) { return &view->page() == &page; });
    if (found == invisibleWebViews_.end())
        return;
    // The engine is inside a call of this page: close it now, destroy it on a later turn.
    (*found)->page().close();
    std::shared_ptr<QVTWebView> retired = std::move(*found);
    invisibleWebViews_.erase(found);
    runtime_.mainQueue().async([retired] { });
}

void QVTBrowserWindow::closeScriptOpenedWindowAfterRefusal(Page& sending)
{
    if (!webView_->creatingWebView())
        return;
    const int64_t policy = settingsStore().secureIntegerForKey(kNewBrowserWindowByScriptPolicyKey);
    if (policy == 2) {
        WebPreferences preferences = QVTWebView::webPreferencesFromSettings();
        preferences.plugInsEnabled = false;
        webView_->page().setPreferences(preferences);
        QVTOSXBrowserController* manager = &browserController_;
        QVTWebView* view = webView_.get();
        std::weak_ptr<bool> alive = alive_;
        // The manager destroys this window: not inside its page's call.
        runtime_.mainQueue().async([manager, view, alive, managerAlive = browserController_.aliveToken()] {
            if (alive.lock() && managerAlive.lock())
                manager->closeWebView(view);
        });
    } else if (policy == 1) {
        retireInvisibleWebView(sending);
    }
}

// Refusals: learning mode's sheet or the blocked-URL message.

QVTWebView& QVTBrowserWindow::bookkeepingWebView()
{
    QVTWebView* creating = webView_->creatingWebView();
    return creating ? *creating : *webView_;
}

bool QVTBrowserWindow::showURLFilterAlertSheet(
    const std::string& url, bool contentFilter, URLFilterVerdict verdict, std::function<void()> allowed)
{
    if (urlFilterAlert_)
        return false;
    const QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    if (verdict != URLFilterVerdict::Block && filter.learningMode()) {
        QVTWebView& bookkeeping = bookkeepingWebView();
        if (bookkeeping.dismissAll())
            return false;
        std::vector<std::string>& offered = bookkeeping.notAllowedURLs();
        if (std::find(offered.begin(), offered.end(), url) != offered.end())
            return false;
        const std::optional<URL> parsed = URL::parse(url);
        if (parsed && filter.testURLIgnored(*parsed))
            return false;
        offered.push_back(url);
        beginURLFilterAlert(url, contentFilter, std::move(allowed));
        return true;
    }
    if (!contentFilter)
        showURLFilterMessage();
    return false;
}

std::string QVTBrowserWindow::filterExpressionForPattern(const std::string& url, int row)
{
    const std::optional<URL> parsed = URL::parse(url);
    if (!parsed)
        return {};
    const std::string host = parsed->host() && !parsed->host()->empty() ? *parsed->host() : parsed->scheme() + ":";
    const std::string& path = parsed->path();
    switch (row) {
    case 0:
        return KKDomain::registeredDomain(*parsed).value_or("");
    case 1:
        return host;
    case 2:
        return host + (path == "/" ? std::string() : path);
    case 3:
        return host + directoryPattern(path);
    default:
        return {};
    }
}

void QVTBrowserWindow::beginURLFilterAlert(const std::string& url, bool contentFilter, std::function<void()> allowed)
{
    WindowSystem& windowSystem = browserController_.qvtController().platform().windowSystem;
    urlFilterAlertURL_ = url;
    urlFilterAlertAllowed_ = std::move(allowed);
    urlFilterAlert_ = windowSystem.createWindow(
        { std::string(kURLFilterAlertKind), Rect(0, 0, 560, 330), WindowStyle::Titled, {} });
    View& content = urlFilterAlert_->contentView();
    content.addSubview(std::make_unique<Label>(std::string(kURLFilterAlertText), Rect(20, 260, 520, 50)))
        .setStringValue(contentFilter ? "This embedded resource isn't allowed! You can create a new filter rule based "
                                        "on the following patterns:"
                                      : "It's not allowed to open this URL! You can create a new filter rule based on "
                                        "the following patterns:");
    filterExpressionField_ = &content.addSubview(
        std::make_unique<TextField>(std::string(kFilterExpressionField), Rect(20, 60, 520, 24)));
    filterExpressionField_->setStringValue(trimmedSlashes(url));
    // The expression starts as the whole URL; a row chosen or a text typed replaces it.
    filterExpression_ = trimmedSlashes(url);
    for (int row = 0; row < 4; ++row) {
        const std::string expression = filterExpressionForPattern(url, row);
        content.addSubview(std::make_unique<Button>(std::string(kPatternButtons[row]),
                               Rect(20, 220 - 30.0 * row, 520, 24), expression))
            .setAction([this, expression] {
                filterExpression_ = expression;
                filterExpressionField_->setStringValue(expression);
            });
    }
    content.addSubview(std::make_unique<Button>(std::string(kFullURLPatternButton), Rect(20, 100, 520, 24), url))
        .setAction([this, url] {
            filterExpression_ = url;
            filterExpressionField_->setStringValue(url);
        });
    const char* titles[5] = { "Dismiss", "Allow", "Ignore", "Block", "Ignore All" };
    for (int code = 0; code < 5; ++code) {
        content.addSubview(
                   std::make_unique<Button>(std::string(kAlertButtons[code]), Rect(20 + 105.0 * code, 15, 100, 28), titles[code]))
            .setAction([this, code] {
                if (code == static_cast<int>(URLFilterAlertCode::IgnoreAll))
                    bookkeepingWebView().setDismissAll(true);
                browserController_.qvtController().platform().windowSystem.endSheet(*urlFilterAlert_, code);
            });
    }
    std::weak_ptr<bool> alive = alive_;
    windowSystem.beginSheet(*urlFilterAlert_, &window_, [this, alive](ModalResponse response) {
        if (alive.lock())
            endURLFilterAlert(static_cast<URLFilterAlertCode>(response));
    });
}

void QVTBrowserWindow::endURLFilterAlert(URLFilterAlertCode code)
{
    // A text typed into the field is the custom row's expression.
    const std::string typed = std::string(filterExpressionField_->stringValue().view());
    if (typed != filterExpression_)
        filterExpression_ = typed;
    std::function<void()> allowed = std::move(urlFilterAlertAllowed_);
    const std::string expression = filterExpression_;
    // The sheet's window goes on a later turn: its completion runs inside its button's action.
    runtime_.mainQueue().async([retired = std::shared_ptr<Window>(std::move(urlFilterAlert_))] { });
    filterExpressionField_ = nullptr;
    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    switch (code) {
    case URLFilterAlertCode::Allow:
        filter.addRuleAction(URLFilterRuleAction::Allow, QVTURLFilterExpression::filterExpressionWithString(expression));
        if (allowed)
            allowed();
        return;
    case URLFilterAlertCode::Ignore:
        filter.addRuleAction(URLFilterRuleAction::Ignore, QVTURLFilterExpression::filterExpressionWithString(expression));
        return;
    case URLFilterAlertCode::Block:
        filter.addRuleAction(URLFilterRuleAction::Block, QVTURLFilterExpression::filterExpressionWithString(expression));
        return;
    case URLFilterAlertCode::Dismiss:
    case URLFilterAlertCode::IgnoreAll:
        return;
    }
}

void QVTBrowserWindow::showURLFilterMessage()
{
    const int64_t kind = settingsStore().secureIntegerForKey(kURLFilterMessageKey);
    if (!filterMessage_) {
        filterMessage_ = &window_.contentView().addSubview(
            std::make_unique<Label>(std::string(kURLFilterMessage), Rect(0, 0, 155, 21)));
    }
    filterMessage_->setStringValue(kind == 0 ? "URL Blocked!" : kind == 1 ? "\u2715" : "");
    filterMessage_->setHidden(false);
    std::weak_ptr<bool> alive = alive_;
    filterMessageTimer_ = runtime_.scheduleMainTimer(kFilterMessageDuration, Duration::zero(), RunLoopMode::Common,
        [this, alive] {
            if (alive.lock() && filterMessage_)
                filterMessage_->setHidden(true);
        });
}

}
