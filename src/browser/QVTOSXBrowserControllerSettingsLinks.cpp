// Settings links ("qvt:" over http, "qvts:" over https) and settings
// downloads: whether the running exam may be replaced, the direct download
// of a ".qvt" link with its log-in, the temporary window for every other
// link, the hand-over to the settings-file reader and the roll-back.

#include "browser/QVTOSXBrowserController.h"

#include "app/QVTController.h"
#include "browser/DownloadFilename.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTBrowserWindow.h"
#include "browser/QVTBrowserWindowController.h"
#include "browser/QVTWebView.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Base64.h"
#include "platform/core/URL.h"
#include "platform/runtime/ForeignInputLog.h"
#include "platform/ui/Application.h"
#include "platform/web/PageEngine.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTConfigFileManager.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsError.h"

namespace lorvane {

namespace {

constexpr std::string_view kDownloadAndOpenQvtConfigKey = "org_tarnwick_QVT_downloadAndOpenQvtConfig";
constexpr std::string_view kExamSessionClearCookiesOnEndKey = "org_tarnwick_QVT_examSessionClearCookiesOnEnd";
constexpr std::string_view kBlockWindowCaptureEnforcedKey = "org_tarnwick_QVT_blockWindowCaptureEnforced";
constexpr std::string_view kAllowSwitchToApplicationsKey = "org_tarnwick_QVT_allowSwitchToApplications";
constexpr auto kSettingsDownloadTimeout = std::chrono::seconds(60);
constexpr int kMaximumSettingsRedirects = 10;

QVTEncryptedUserDefaults& settingsStore()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

// The URL's text from its first "://" on, after `scheme`; a text without
// "://" unchanged.
std::string URLByReplacingScheme(const std::string& url, std::string_view scheme)
{
    const size_t separator = url.find("://");
    return separator == std::string::npos ? url : std::string(scheme) + url.substr(separator);
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool isBasicChallenge(const HttpResponse& response)
{
    if (response.statusCode != 401)
        return false;
    for (const auto& [name, value] : response.headers) {
        if (lowerCase(name) == "www-authenticate" && lowerCase(value).starts_with("basic"))
            return true;
    }
    return false;
}

}

void QVTOSXBrowserController::openConfigFromQVTURL(const std::string& link)
{
    if (!settingsStore().secureBoolForKey(kDownloadAndOpenQvtConfigKey) || temporaryWebView_) {
        DDLogWarn("Settings link %s ignored: %s", ForeignInputLog::excerpt(link).c_str(),
            temporaryWebView_ ? "another one is being opened" : "opening settings links is off");
        qvtController_.setOpeningSettings(false);
        return;
    }
    if (!isReconfiguringAllowedFromURL(link))
        return;
    // The start waits for the link's settings, as for a settings file.
    qvtController_.setOpeningSettings(true);
    std::string url = link;
    const std::string scheme = lowerCase(link.substr(0, link.find(':')));
    if (scheme == "qvt")
        url = URLByReplacingScheme(link, "http");
    else if (scheme == "qvts")
        url = URLByReplacingScheme(link, "https");

    const std::optional<URL> parsed = URL::parse(url);
    const std::optional<std::string> host = parsed ? parsed->host() : std::nullopt;
    if (!currentMainHost_) {
        examSessionCookiesAlreadyCleared_ = true;
    } else if (host != currentMainHost_ && settingsStore().secureBoolForKey(kExamSessionClearCookiesOnEndKey)) {
        examSessionCookiesAlreadyCleared_ = true;
        web_.pageEngine.resetSession([] { DDLogInfo("Cookies, caches and credential stores were reset"); });
    }

    if (directConfigDownloadAttempted_) {
        directConfigDownloadAttempted_ = false;
        openTempWindowForDownloadingConfigFromURL(url, link);
    } else if (parsed && DownloadFilename::pathExtension(parsed->path()) == "qvt") {
        directConfigDownloadAttempted_ = true;
        downloadQVTConfigFileFromURL(url, link);
    } else {
        directConfigDownloadAttempted_ = false;
        openTempWindowForDownloadingConfigFromURL(url, link);
    }
}

bool QVTOSXBrowserController::isReconfiguringAllowedFromURL(const std::string& url)
{
    if (browserController_->isReconfiguringAllowedFromURL(url))
        return true;
    DDLogWarn("Settings from %s may not replace the running exam's", ForeignInputLog::excerpt(url).c_str());
    qvtController_.setStartingUp(false);
    Alert alert = qvtController_.newAlert();
    alert.messageText = "Loading New QVT Settings Not Allowed!";
    alert.informativeText = "QVT is already running in exam mode and it is not allowed to interrupt this by starting "
                            "another exam. Finish the exam and quit QVT before starting another exam.";
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    qvtController_.runModalAlert(alert, mainBrowserWindow(), nullptr);
    qvtController_.setOpeningSettings(false);
    return false;
}

// The temporary window.

void QVTOSXBrowserController::openTempWindowForDownloadingConfigFromURL(
    const std::string& url, const std::string& originalURL)
{
    QVTBrowserWindowDocument& document = openBrowserWindowDocument(/*withWebView=*/true);
    temporaryBrowserWindowDocument_ = &document;
    QVTBrowserWindow& browserWindow = *document.browserWindow();
    QVTWebView& webView = browserWindow.webView();
    temporaryWebView_ = &webView;
    webView.setCreatingWebView(qvtController_.startingUp() ? &webView : nullptr);
    webView.setOriginalURL(originalURL);
    browserWindow.setIsPanel(true);
    Window& window = document.window();
    browserWindow.setCalculatedFrameOnScreen(mainScreen());
    window.setTitle("Opening QVT Config");
    window.setSharingType(settingsStore().secureBoolForKey(kBlockWindowCaptureEnforcedKey) ? WindowSharingType::None
                                                                                          : WindowSharingType::ReadOnly);
    window.setLevelExact(levelForBrowserWindow(!settingsStore().secureBoolForKey(kAllowSwitchToApplicationsKey),
        mainBrowserWindowIsFullScreen_, false, qvtController_.isAACEnabled(), /*isPanel=*/true));
    addBrowserWindow(document, "Opening QVT Config");
    activeBrowserWindow_ = &window;
    rebuildMenu();
    window.makeKeyAndOrderFront();
    webView.page().load({ .url = url });
}

void QVTOSXBrowserController::closeTemporaryWindow()
{
    if (temporaryWebView_)
        closeWebView(temporaryWebView_);
}

void QVTOSXBrowserController::checkForClosingTemporaryWebView(const QVTWebView* webView)
{
    if (webView && webView == temporaryWebView_)
        openingConfigURLRoleBack();
}

void QVTOSXBrowserController::openingConfigURLFailed()
{
    if (temporaryWebView_) {
        // The window that reported the failure may be inside its own call.
        runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                closeTemporaryWindow();
        });
    }
    openingConfigURLRoleBack();
    qvtController_.setStartingUp(false);
}

void QVTOSXBrowserController::openingConfigURLRoleBack()
{
    if (qvtController_.startingUp()) {
        DDLogError("%s: QVT is starting up and opening a config link wasn't successfull, QVT will be terminated!",
            __func__);
        qvtController_.setQuittingMyself(true);
        qvtController_.setOpeningSettings(false);
        qvtController_.terminate();
        return;
    }
    qvtController_.setOpeningSettings(false);
}

// The direct download.

void QVTOSXBrowserController::downloadQVTConfigFileFromURL(
    const std::string& url, const std::optional<std::string>& originalURL)
{
    startSettingsDownload(url, originalURL.value_or(url), 0);
}

void QVTOSXBrowserController::startSettingsDownload(
    const std::string& url, const std::string& originalURL, int previousFailureCount)
{
    HttpRequest request;
    request.url = url;
    request.timeout = kSettingsDownloadTimeout;
    request.maximumRedirects = kMaximumSettingsRedirects;
    // A larger reply than a settings file may be is refused unread.
    request.maximumResponseBodyLength = kMaximumSettingsFileLength;
    request.failWhenTooLarge = true;
    // The server is trusted as the interception layer trusts it: through the
    // embedded certificates (with the system's anchors unless pinned).
    request.serverTrust = browserController_->serverTrustEvaluator();
    // A credential entered before answers the first challenge at once.
    if (previousFailureCount > 0 && enteredCredential_) {
        const std::string pair = enteredCredential_->user + ":" + std::string(enteredCredential_->password.view());
        request.headers.emplace_back("Authorization", "Basic " + base64::encode(toData(pair)));
    }
    std::weak_ptr<bool> alive = alive_;
    DispatchQueue* mainQueue = &runtime_.mainQueue();
    if (settingsTransfer_)
        settingsTransfer_->cancel();
    settingsTransfer_ = HttpTransfer::start(std::move(request),
        [this, alive, mainQueue, url, originalURL, previousFailureCount](const HttpResponse& response) {
            // The transfer's own thread: everything else runs on the main thread.
            mainQueue->async([this, alive, response, url, originalURL, previousFailureCount] {
                if (alive.lock())
                    didDownloadConfigData(response, url, originalURL, previousFailureCount);
            });
        });
}

void QVTOSXBrowserController::didDownloadConfigData(
    const HttpResponse& response, const std::string& url, const std::string& originalURL, int previousFailureCount)
{
    settingsTransfer_.reset();
    if (!response.error) {
        if (isBasicChallenge(response))
            return settingsDownloadChallenged(response, url, originalURL, previousFailureCount);
        openDownloadedQVTConfigData(response.body, url, originalURL);
        return;
    }
    const Error& error = *response.error;
    DDLogWarn("Downloading settings from %s failed: %s", ForeignInputLog::excerpt(url).c_str(), error.summary().c_str());
    if (error.code == static_cast<int64_t>(HttpErrorCode::Cancelled)) {
        if (directConfigDownloadAttempted_) {
            directConfigDownloadAttempted_ = false;
            return;
        }
        closeTemporaryWindow();
        openingConfigURLRoleBack();
        return;
    }
    const std::optional<URL> parsed = URL::parse(url);
    if (parsed && lowerCase(parsed->scheme()) == "http" && !browserController_->usingCustomURLProtocol()) {
        const std::string secure = URLByReplacingScheme(url, "https");
        if (directConfigDownloadAttempted_)
            startSettingsDownload(secure, originalURL, 0);
        else
            openTempWindowForDownloadingConfigFromURL(secure, originalURL);
        return;
    }
    if (directConfigDownloadAttempted_)
        openTempWindowForDownloadingConfigFromURL(url, originalURL);
    else
        downloadingQVTConfigFailed(error);
}

void QVTOSXBrowserController::settingsDownloadChallenged(
    const HttpResponse&, const std::string& url, const std::string& originalURL, int previousFailureCount)
{
    if (previousFailureCount == 0 && enteredCredential_) {
        // The credential entered before: sent once, then forgotten.
        startSettingsDownload(url, originalURL, 1);
        enteredCredential_.reset();
        return;
    }
    if (previousFailureCount > 2) {
        DDLogWarn("Log-in for the settings at %s failed three times: cancelled", ForeignInputLog::excerpt(url).c_str());
        // A credential the server refused three times is not offered again.
        enteredCredential_.reset();
        directConfigDownloadAttempted_ = false;
        openingConfigURLRoleBack();
        return;
    }
    const std::optional<URL> parsed = URL::parse(url);
    const std::string place = (parsed ? parsed->scheme() : std::string()) + "://"
        + (parsed && parsed->host() ? *parsed->host() : std::string());
    std::string text;
    if (previousFailureCount > 0) {
        text = "The user name or password you entered for " + place
            + " was incorrect. Make sure you\u2019re entering them correctly, and then try again.";
    } else {
        text = "To proceed, you must log in to\n" + place;
        lastUsername_.clear();
    }
    showEnterUsernamePasswordDialog(text, "Authentication Required", lastUsername_,
        [this, alive = std::weak_ptr<bool>(alive_), url, originalURL, previousFailureCount](
            const std::string& username, const SecureString& password, int64_t returnCode) {
            if (!alive.lock())
                return;
            if (returnCode == 1) {
                lastUsername_ = username;
                enteredCredential_ = Credential { username, password };
                startSettingsDownload(url, originalURL, previousFailureCount + 1);
                return;
            }
            // Cancelled or closed: the download ends here, never left waiting.
            enteredCredential_.reset();
            directConfigDownloadAttempted_ = false;
            openingConfigURLRoleBack();
        });
}

void QVTOSXBrowserController::downloadingQVTConfigFailed(const Error& error)
{
    qvtController_.setOpeningSettings(false);
    if (directConfigDownloadAttempted_)
        return;
    closeTemporaryWindow();
    qvtController_.presentError(error, mainBrowserWindow());
    openingConfigURLRoleBack();
}

// The hand-over.

void QVTOSXBrowserController::openDownloadedQVTConfigData(
    const Data& data, const std::string& fromURL, const std::optional<std::string>& originalURL)
{
    if (temporaryWebView_) {
        runtime_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                closeTemporaryWindow();
        });
    }
    if (!isReconfiguringAllowedFromURL(originalURL.value_or(fromURL))) {
        openingConfigURLRoleBack();
        return;
    }
    qvtController_.setOpeningSettings(true);
    if (examSessionCookiesAlreadyCleared_)
        examSessionCookiesAlreadyCleared_ = false;
    else if (settingsStore().secureBoolForKey(kExamSessionClearCookiesOnEndKey))
        web_.pageEngine.resetSession([] { DDLogInfo("Cookies, caches and credential stores were reset"); });
    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    currentConfigPath_ = globals.currentConfigURL();
    const std::optional<URL> parsed = URL::parse(fromURL);
    const std::string path = parsed ? parsed->path() : fromURL;
    globals.setCurrentConfigURL(path.substr(path.find_last_of('/') + 1));
    downloadedQVTConfigDataURL_ = fromURL;
    qvtController_.configFileController().storeNewQVTSettings(data, /*forEditing=*/false,
        [this, alive = std::weak_ptr<bool>(alive_)](const Error* error) {
            if (alive.lock())
                storeNewQVTSettingsSuccessful(error);
        });
}

void QVTOSXBrowserController::storeNewQVTSettingsSuccessful(const Error* error)
{
    if (!error) {
        directConfigDownloadAttempted_ = false;
        // The new settings take effect in the browser controller, reset in
        // place: others hold it.
        browserController_->resetForNewSettings();
        qvtController_.didOpenSettings();
        return;
    }
    MyGlobals::sharedMyGlobals().setCurrentConfigURL(currentConfigPath_);
    if (directConfigDownloadAttempted_ && error->code == kQVTSettingsErrorNoValidPrefix && downloadedQVTConfigDataURL_) {
        // Perhaps a log-in page instead of settings: the same URL in a window where the user can log in.
        openConfigFromQVTURL(*downloadedQVTConfigDataURL_);
        return;
    }
    DDLogError("Decrypting downloaded QVT config data failed!");
    directConfigDownloadAttempted_ = false;
    openingConfigURLRoleBack();
}

}
