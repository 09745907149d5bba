#include "browser/QVTBrowserController.h"

#include "browser/CustomHTTPProtocol.h"
#include "browser/QVTBrowserControllerDelegate.h"
#include "browser/QVTServerTrustPolicy.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Like.h"
#include "platform/crypto/Digest.h"
#include "platform/runtime/Runtime.h"
#include "settings/QVTCertServices.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"


namespace lorvane {

namespace {

constexpr std::string_view kHashedQuitPasswordKey = "org_tarnwick_QVT_hashedQuitPassword";
constexpr std::string_view kExamSessionReconfigureAllowKey = "org_tarnwick_QVT_examSessionReconfigureAllow";
constexpr std::string_view kExamSessionReconfigureConfigURLKey = "org_tarnwick_QVT_examSessionReconfigureConfigURL";
constexpr std::string_view kPinEmbeddedCertificatesKey = "org_tarnwick_QVT_pinEmbeddedCertificates";
constexpr std::string_view kBrowserUserAgentMacKey = "org_tarnwick_QVT_browserUserAgentMac";
constexpr std::string_view kBrowserUserAgentMacCustomKey = "org_tarnwick_QVT_browserUserAgentMacCustom";
constexpr std::string_view kBrowserUserAgentKey = "org_tarnwick_QVT_browserUserAgent";

constexpr std::string_view kWebKitMarker = "AppleWebKit/";
constexpr std::string_view kSafariVersion = "Version/11.1.2 Safari";

// Blanks and tabs; with line ends, also CR, LF, VT and FF.
constexpr std::string_view kWhiteSpace = " \t";
constexpr std::string_view kWhiteSpaceAndNewlines = " \t\r\n\v\f";

QVTEncryptedUserDefaults& settingsStore()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

std::string_view trimmed(std::string_view text, std::string_view characters)
{
    const size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::optional<Data> storedKey(std::string_view key)
{
    return settingsStore().secureDataForKey(key);
}

// The header `name` from `key`: set when the key holds 32 bytes, else left out and logged.
void setHashHeader(std::string_view url, std::string_view name, const std::optional<Data>& key, HttpHeaders& headers)
{
    const std::optional<std::string> value = key ? QVTBrowserController::requestHash(url, *key) : std::nullopt;
    if (!value) {
        DDLogError("%.*s not sent: the key is %s", static_cast<int>(name.size()), name.data(),
            key ? "shorter than 32 bytes" : "not in the settings");
        return;
    }
    const bool set = headers.set(name, *value);
    LORVANE_ASSERT(set);
}

}

QVTBrowserController::QVTBrowserController()
    : browserExamKey_(storedKey(kBrowserExamKeyKey))
    , configKey_(storedKey(kConfigKeyKey))
{
}

QVTBrowserController::~QVTBrowserController()
{
    if (CustomHTTPProtocol::delegate() == this)
        CustomHTTPProtocol::setDelegate(nullptr);
}

void QVTBrowserController::resetForNewSettings()
{
    if (CustomHTTPProtocol::delegate() == this)
        CustomHTTPProtocol::setDelegate(nullptr);
    browserExamKey_ = storedKey(kBrowserExamKeyKey);
    configKey_ = storedKey(kConfigKeyKey);
    usingCustomURLProtocol_ = false;
    customURLProtocolUnavailable_ = false;
    trustPolicy_.reset();
    previousAuthentications_.clear();
    // Log-ins of the earlier settings waiting for an answer fail their loads.
    std::deque<PendingLogIn> pending = std::move(pendingLogIns_);
    pendingLogIns_.clear();
    sheetChallenge_.reset();
    for (const PendingLogIn& logIn : pending)
        logIn.protocol->cancelAuthenticationChallenge(logIn.challenge);
    lastUsername_.clear();
    // A log-in sheet of the earlier settings that ends later finds no controller.
    lifeToken_ = std::make_shared<int>(0);
}

std::optional<Data> QVTBrowserController::browserExamKey()
{
    if (!browserExamKey_)
        browserExamKey_ = storedKey(kBrowserExamKeyKey);
    return browserExamKey_;
}

std::optional<Data> QVTBrowserController::configKey()
{
    if (!configKey_)
        configKey_ = storedKey(kConfigKeyKey);
    return configKey_;
}

// Request-hash headers.

std::string_view QVTBrowserController::urlWithoutFragment(std::string_view url)
{
    // The first "#" of a URL begins its fragment: no other part holds one unescaped.
    const size_t hash = url.find('#');
    if (hash == std::string_view::npos || hash + 1 == url.size())
        return url;
    return url.substr(0, hash);
}

std::optional<std::string> QVTBrowserController::requestHash(std::string_view url, const Data& key)
{
    if (key.size() < kKeyLength)
        return std::nullopt;
    std::string text(urlWithoutFragment(url));
    text += hexString(key.data(), kKeyLength);
    const Data digest = sha256({ reinterpret_cast<const uint8_t*>(text.data()), text.size() });
    return hexString(digest);
}

void QVTBrowserController::addRequestHashHeaders(std::string_view url, HttpHeaders& headers)
{
    setHashHeader(url, kRequestHashHeader, browserExamKey(), headers);
    setHashHeader(url, kConfigKeyHashHeader, configKey(), headers);
}

// User agents.

std::string QVTBrowserController::createQVTUserAgentFromDefaultAgent(const std::string& defaultAgent)
{
    std::string token(kDefaultWebKitToken);
    const size_t marker = defaultAgent.find(kWebKitMarker);
    if (marker != std::string::npos && marker + kWebKitMarker.size() < defaultAgent.size()) {
        const std::string_view rest
            = trimmed(std::string_view(defaultAgent).substr(marker + kWebKitMarker.size()), kWhiteSpaceAndNewlines);
        token = std::string(rest.substr(0, rest.find(' ')));
    }
    std::string agent = defaultAgent + " " + std::string(kSafariVersion) + "/" + token;
    MyGlobals::sharedMyGlobals().setDefaultUserAgent(agent);
    return agent;
}

std::string QVTBrowserController::customUserAgent()
{
    QVTEncryptedUserDefaults& store = settingsStore();
    const std::string base = store.secureIntegerForKey(kBrowserUserAgentMacKey) != 0
        ? store.secureStringForKey(kBrowserUserAgentMacCustomKey).value_or("")
        : MyGlobals::sharedMyGlobals().defaultUserAgent().value_or("");
    const std::string suffixSetting = store.secureStringForKey(kBrowserUserAgentKey).value_or("");
    const std::string_view suffix = trimmed(suffixSetting, kWhiteSpace);
    const std::string version = MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value_or("");
    std::string agent = base + " QVT/" + version;
    if (!suffix.empty())
        agent += " " + std::string(suffix);
    return agent;
}

// Settings links.

bool QVTBrowserController::isReconfiguringAllowedFromURL(const std::string& url) const
{
    QVTEncryptedUserDefaults& store = settingsStore();
    const bool reconfigureAllowed = store.secureBoolForKey(kExamSessionReconfigureAllowKey);
    if (!store.secureStringForKey(kHashedQuitPasswordKey).value_or("").empty()) {
        const std::string pattern = store.secureStringForKey(kExamSessionReconfigureConfigURLKey).value_or("");
        return reconfigureAllowed && like::matches(url, pattern);
    }
    return !store.userDefaultsPrivate() || reconfigureAllowed;
}

// The interception layer.

void QVTBrowserController::conditionallyInitCustomHTTPProtocol()
{
    previousAuthentications_.clear();
    QVTCertServices& certificates = QVTCertServices::sharedInstance();
    certificates.flushCachedCertificates();
    QVTServerTrustPolicy::Snapshot snapshot;
    snapshot.pinEmbeddedCertificates = settingsStore().secureBoolForKey(kPinEmbeddedCertificatesKey);
    snapshot.caCerts = certificates.caCerts();
    snapshot.tlsCerts = certificates.tlsCerts();
    snapshot.debugCerts = certificates.debugCerts();
    snapshot.debugCertNames = certificates.debugCertNames().value_or(std::vector<std::string> {});
    snapshot.debugCertNames.resize(snapshot.debugCerts.size());
    const bool wanted = snapshot.pinEmbeddedCertificates || !snapshot.caCerts.empty() || !snapshot.tlsCerts.empty()
        || !snapshot.debugCerts.empty();
    trustPolicy_ = std::make_shared<QVTServerTrustPolicy>(std::move(snapshot), [] { return Runtime::shared().wallNow(); });
    customURLProtocolUnavailable_ = false;
    if (!wanted) {
        usingCustomURLProtocol_ = false;
        CustomHTTPProtocol::stop();
        return;
    }
    CustomHTTPProtocol::setDelegate(this);
    usingCustomURLProtocol_ = CustomHTTPProtocol::start();
    customURLProtocolUnavailable_ = !usingCustomURLProtocol_;
    if (!usingCustomURLProtocol_)
        DDLogError("The settings pin or embed certificates, but the HTTPS interception layer could not be registered");
}

std::vector<std::string> QVTBrowserController::authorizedHosts() const
{
    return trustPolicy_ ? trustPolicy_->authorizedHosts() : std::vector<std::string> {};
}

// Server authentication.

bool QVTBrowserController::customHTTPProtocolCanAuthenticateAgainstProtectionSpace(
    CustomHTTPProtocol&, const URLProtectionSpace& space)
{
    switch (space.method) {
    case AuthenticationScheme::Basic:
    case AuthenticationScheme::Digest:
    case AuthenticationScheme::NTLM:
    case AuthenticationScheme::ServerTrust:
        return true;
    case AuthenticationScheme::Other:
        break;
    }
    return false;
}

void QVTBrowserController::customHTTPProtocolDidReceiveAuthenticationChallenge(
    CustomHTTPProtocol& protocol, const URLAuthenticationChallenge& challenge)
{
    const URLProtectionSpace& space = challenge.protectionSpace;
    if (space.method == AuthenticationScheme::ServerTrust) {
        DDLogWarn("%s: didCancelAuthenticationChallenge for host: %s and port: %ld", __func__, space.host.c_str(),
            static_cast<long>(space.port));
        protocol.cancelAuthenticationChallenge(challenge);
        return;
    }
    DDLogDebug("%s: authentication challenge method: %d", __func__, static_cast<int>(space.method));
    if (challenge.previousFailureCount > 2) {
        protocol.cancelAuthenticationChallenge(challenge);
        return;
    }
    pendingLogIns_.push_back({ challenge, protocol.shared_from_this() });
    if (!sheetChallenge_)
        answerPendingLogIns();
}

void QVTBrowserController::answerPendingLogIns()
{
    while (!pendingLogIns_.empty() && !sheetChallenge_) {
        const URLAuthenticationChallenge challenge = pendingLogIns_.front().challenge;
        const URLProtectionSpace& space = challenge.protectionSpace;
        // Stored credentials answer only a first challenge: once the server
        // has refused a log-in, offering the same one again would loop (and
        // may lock the account).
        std::optional<PreviousAuthentication> stored
            = challenge.previousFailureCount == 0 ? fetchPreviousAuthenticationForHost(space.host) : std::nullopt;
        if (stored || !delegate_) {
            PendingLogIn answered = std::move(pendingLogIns_.front());
            pendingLogIns_.pop_front();
            if (stored)
                answered.protocol->resolveAuthenticationChallenge(
                    answered.challenge, URLCredential { stored->username, stored->password });
            else
                answered.protocol->cancelAuthenticationChallenge(answered.challenge);
            continue;
        }
        std::optional<std::string> placeholder = delegate_->showURLplaceholderTitleForWebpage();
        std::string place;
        if (placeholder)
            place = *placeholder + (space.protocol == "https" ? " (secure connection)" : " (insecure connection!)");
        else
            place = space.protocol + "://" + space.host;
        std::string message;
        if (challenge.previousFailureCount >= 1) {
            message = "The user name or password for " + place + " was incorrect. Please try again.";
        } else {
            message = "Log in to " + place;
            lastUsername_.clear();
        }
        sheetChallenge_ = challenge.identifier;
        std::weak_ptr<int> alive = lifeToken_;
        const uint64_t identifier = challenge.identifier;
        // The sheet may end before this returns: nothing follows the call.
        delegate_->showEnterUsernamePasswordDialog(message, "Authentication Required", lastUsername_,
            [this, alive, identifier](const std::string& username, const SecureString& password, int64_t returnCode) {
                if (alive.lock())
                    enteredUsername(identifier, username, password, returnCode);
            });
        return;
    }
}

std::optional<QVTBrowserController::PendingLogIn> QVTBrowserController::takePendingLogIn(uint64_t identifier)
{
    for (auto it = pendingLogIns_.begin(); it != pendingLogIns_.end(); ++it) {
        if (it->challenge.identifier == identifier) {
            PendingLogIn taken = std::move(*it);
            pendingLogIns_.erase(it);
            return taken;
        }
    }
    return std::nullopt;
}

void QVTBrowserController::enteredUsername(
    uint64_t identifier, const std::string& username, const SecureString& password, int64_t returnCode)
{
    DDLogDebug("Enter username password sheetDidEnd with return code: %ld", static_cast<long>(returnCode));
    if (sheetChallenge_ == identifier)
        sheetChallenge_.reset();
    // A log-in whose load stopped meanwhile is no longer waiting.
    if (std::optional<PendingLogIn> answered = takePendingLogIn(identifier)) {
        if (returnCode == 1) {
            lastUsername_ = username;
            const std::string& host = answered->challenge.protectionSpace.host;
            PreviousAuthentication entry { host, username, password };
            bool replaced = false;
            for (PreviousAuthentication& stored : previousAuthentications_) {
                if (stored.host == host) {
                    stored = entry;
                    replaced = true;
                }
            }
            if (!replaced)
                previousAuthentications_.push_back(entry);
            answered->protocol->resolveAuthenticationChallenge(answered->challenge, URLCredential { username, password });
        } else {
            // Cancelled by the candidate, or its sheet closed by the program
            // or replaced: the load fails rather than waits for an answer
            // that will not come.
            answered->protocol->cancelAuthenticationChallenge(answered->challenge);
        }
    }
    answerPendingLogIns();
}

std::optional<QVTBrowserController::PreviousAuthentication> QVTBrowserController::fetchPreviousAuthenticationForHost(
    const std::string& host) const
{
    std::optional<PreviousAuthentication> found;
    for (const PreviousAuthentication& stored : previousAuthentications_) {
        if (!equalsIgnoringAsciiCase(stored.host, host))
            continue;
        if (found)
            return std::nullopt;
        found = stored;
    }
    return found;
}

void QVTBrowserController::customHTTPProtocolDidCancelAuthenticationChallenge(
    CustomHTTPProtocol&, const URLAuthenticationChallenge& challenge)
{
    DDLogWarn("%s", __func__);
    if (!takePendingLogIn(challenge.identifier))
        return;
    // The sheet shown for it closes; the next log-in waiting follows.
    if (sheetChallenge_ == challenge.identifier && delegate_)
        delegate_->hideEnterUsernamePasswordDialog();
}

void QVTBrowserController::customHTTPProtocolLog(CustomHTTPProtocol*, const std::string& message)
{
    DDLogVerbose("%s", message.c_str());
}

ServerTrustEvaluator QVTBrowserController::serverTrustEvaluator()
{
    std::shared_ptr<QVTServerTrustPolicy> policy = trustPolicy_;
    if (!policy)
        return nullptr;
    return [policy](const ServerTrust& trust) {
        const bool trusted = policy->evaluate(trust);
        if (trusted)
            DDLogWarn("%s: didReceiveAuthenticationChallenge", "serverTrustEvaluator");
        else
            DDLogWarn("%s: didCancelAuthenticationChallenge for host: %s and port: %ld", "serverTrustEvaluator",
                trust.host.c_str(), static_cast<long>(trust.port));
        return trusted;
    };
}

ServerTrustDecision QVTBrowserController::decideMainPageCertificateError(
    const std::string& url, const ServerTrustChallenge& challenge)
{
    DDLogError("Refused the certificate of %s (port %d) for %s: the system does not trust it",
        challenge.host.c_str(), challenge.port, url.c_str());
    return ServerTrustDecision::Refuse;
}

}
