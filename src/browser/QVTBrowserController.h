#pragma once

#include "browser/CustomHTTPProtocol.h"
#include "platform/core/Data.h"
#include "platform/web/HttpHeaders.h"
#include "platform/web/ServerTrustHandler.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class QVTBrowserControllerDelegate;
class QVTServerTrustPolicy;

// The engine-independent core of the browser, owned by the window manager
// (its delegate):
// - the browser exam key and the configuration key, read from the settings
//   store ("org_tarnwick_currentData", "org_tarnwick_configKey") and cached
//   until set to nothing, and the request-hash headers the other browser
//   windows sign their requests with;
// - the default user agent, published in MyGlobals;
// - whether a settings link may replace the current settings;
// - the switch of the HTTPS interception layer (CustomHTTPProtocol), whose
//   delegate it is: it answers log-in challenges with stored credentials or
//   the log-in sheet, and decides server trust against the embedded
//   certificates (QVTServerTrustPolicy, a snapshot made at every reset);
// - the refusal of certificates the main page's engine refused.
//
// Threads: main thread only. Lifetime: borrows its delegate, which must
// outlive it or clear it.
class QVTBrowserController final : public CustomHTTPProtocolDelegate {
public:
    static constexpr std::string_view kRequestHashHeader = "X-Tarnwick-RequestHash";
    static constexpr std::string_view kConfigKeyHashHeader = "X-Tarnwick-ConfigKeyHash";
    // The key bytes a header hashes.
    static constexpr size_t kKeyLength = 32;
    // The WebKit version the default agent names when the engine's agent names none.
    static constexpr std::string_view kDefaultWebKitToken = "605.1.15";

    // Reads both keys from the settings store at once.
    QVTBrowserController();
    ~QVTBrowserController() override;
    QVTBrowserController(const QVTBrowserController&) = delete;
    QVTBrowserController& operator=(const QVTBrowserController&) = delete;

    // Starts over for newly stored settings, as a controller made anew would:
    // both keys read again from the store, the interception layer's
    // delegation, trust decisions and entered credentials forgotten, a log-in
    // still open answered into nothing; the delegate stays. The window
    // manager resets its controller in place rather than making another, so
    // that whoever holds it (the preferences window, the main page's engine)
    // never holds a controller that is gone.
    void resetForNewSettings();

    QVTBrowserControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(QVTBrowserControllerDelegate* delegate) { delegate_ = delegate; }

    // The cached key; when there is none, the value the settings store holds
    // now (cached when present). nullopt when the store holds none.
    std::optional<Data> browserExamKey();
    // Nothing makes the next read load the stored key again.
    void setBrowserExamKey(std::optional<Data> key) { browserExamKey_ = std::move(key); }
    std::optional<Data> configKey();
    void setConfigKey(std::optional<Data> key) { configKey_ = std::move(key); }

    // The value of a request-hash header: the lower-case hexadecimal SHA-256
    // of the URL text without its fragment (a bare "#" stays) followed by the
    // key's first 32 bytes as 64 lower-case hexadecimal digits. nullopt for a
    // key shorter than 32 bytes.
    static std::optional<std::string> requestHash(std::string_view url, const Data& key);
    // The URL text the headers hash: `url` without "#" and its fragment when
    // the fragment is not empty.
    static std::string_view urlWithoutFragment(std::string_view url);
    // Sets "X-Tarnwick-RequestHash" (browser exam key) and
    // "X-Tarnwick-ConfigKeyHash" (configuration key) for a request to `url`,
    // each replacing a field of that name. A key that is absent or shorter
    // than 32 bytes sets no header of its own (logged).
    void addRequestHashHeaders(std::string_view url, HttpHeaders& headers);

    // The default user agent: `defaultAgent`, " Version/11.1.2 Safari/" and
    // the WebKit token of `defaultAgent` ("605.1.15" when it names none);
    // stored as MyGlobals' defaultUserAgent and returned.
    std::string createQVTUserAgentFromDefaultAgent(const std::string& defaultAgent);
    // The agent of the browser's web views from the settings as they are now:
    // the custom agent (`browserUserAgentMac` not 0:
    // `browserUserAgentMacCustom`) or the default agent, then " QVT/" and the
    // program's short version, then " " and `browserUserAgent` trimmed when
    // that is not empty.
    static std::string customUserAgent();

    // Whether settings from the settings link `url` may replace the current ones.
    bool isReconfiguringAllowedFromURL(const std::string& url) const;

    // Forgets authorised hosts and entered credentials, drops the embedded
    // certificates' cache and registers the interception layer when the
    // settings want it (`pinEmbeddedCertificates`, or embedded CA, TLS or
    // debug certificates), unregisters it otherwise.
    void conditionallyInitCustomHTTPProtocol();
    // YES while the interception layer is registered for this controller's settings.
    bool usingCustomURLProtocol() const { return usingCustomURLProtocol_; }
    // YES when the settings want the interception layer and it could not be
    // registered (the program's proxy did not start): no exam page may then
    // load, since its servers would be trusted as the system trusts them.
    bool customURLProtocolUnavailable() const { return customURLProtocolUnavailable_; }

    // A certificate of the main page that the engine's verification refused:
    // refused (and logged) until the interception layer decides trust.
    ServerTrustDecision decideMainPageCertificateError(const std::string& url, const ServerTrustChallenge& challenge);

    // Hosts whose server trust passed a full evaluation since the last reset.
    std::vector<std::string> authorizedHosts() const;

    // CustomHTTPProtocolDelegate (main thread, but the log).
    // HTTP Basic, HTTP Digest, NTLM and server trust.
    bool customHTTPProtocolCanAuthenticateAgainstProtectionSpace(
        CustomHTTPProtocol& protocol, const URLProtectionSpace& space) override;
    // A log-in: the stored credentials of exactly this host when the server
    // has refused none yet, else the log-in sheet, unless more than 2
    // log-ins failed (cancelled). One sheet at a time: a log-in that comes
    // while the sheet is open waits behind it (answered by the credentials
    // the sheet stores when they are for its host), and each sheet's answer
    // goes to the log-in it was shown for. A server trust handed over here
    // has no chain to decide on and is cancelled: the layer decides trust in
    // each handshake (serverTrustEvaluator).
    void customHTTPProtocolDidReceiveAuthenticationChallenge(
        CustomHTTPProtocol& protocol, const URLAuthenticationChallenge& challenge) override;
    void customHTTPProtocolDidCancelAuthenticationChallenge(
        CustomHTTPProtocol& protocol, const URLAuthenticationChallenge& challenge) override;
    void customHTTPProtocolLog(CustomHTTPProtocol* protocol, const std::string& message) override;
    ServerTrustEvaluator serverTrustEvaluator() override;

    // The end of the log-in sheet shown for the challenge `identifier`: 1
    // confirmed (the credentials are stored and answer it), 0 cancelled, 2
    // closed by the program or replaced by another sheet (both cancel it).
    // Then the next log-in waiting gets its answer or its sheet.
    void enteredUsername(
        uint64_t identifier, const std::string& username, const SecureString& password, int64_t returnCode);
    // The credentials entered for exactly `host` (ASCII case ignored).
    struct PreviousAuthentication {
        std::string host;
        std::string username;
        SecureString password;
    };
    std::optional<PreviousAuthentication> fetchPreviousAuthenticationForHost(const std::string& host) const;

private:
    QVTBrowserControllerDelegate* delegate_ = nullptr;
    std::optional<Data> browserExamKey_;
    std::optional<Data> configKey_;
    bool usingCustomURLProtocol_ = false;
    bool customURLProtocolUnavailable_ = false;
    // The server-trust decisions of the current settings, with the hosts
    // they authorised.
    std::shared_ptr<QVTServerTrustPolicy> trustPolicy_;
    // Credentials entered in the log-in dialog.
    std::vector<PreviousAuthentication> previousAuthentications_;
    // A log-in waiting for its answer, with the load it belongs to.
    struct PendingLogIn {
        URLAuthenticationChallenge challenge;
        std::shared_ptr<CustomHTTPProtocol> protocol;
    };
    // In the order they came; the sheet, while open, is for sheetChallenge_.
    std::deque<PendingLogIn> pendingLogIns_;
    std::optional<uint64_t> sheetChallenge_;

    // Answers the log-ins waiting with stored credentials where it can, and
    // shows the sheet for the first that needs one.
    void answerPendingLogIns();
    std::optional<PendingLogIn> takePendingLogIn(uint64_t identifier);
    std::string lastUsername_;
    // Gone with the controller: a sheet that ends later finds no controller.
    std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

}
