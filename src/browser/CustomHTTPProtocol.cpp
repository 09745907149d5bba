#include "browser/CustomHTTPProtocol.h"

#include <cstdio>
#include <mutex>

namespace lorvane {

namespace {

// The switch: main thread. The delegate: under its lock, read from any thread.
CustomHTTPProtocol::Layer* gLayer = nullptr;
bool gRegistered = false;
std::mutex gDelegateLock;
CustomHTTPProtocolDelegate* gDelegate = nullptr;

const char* methodName(AuthenticationScheme method)
{
    switch (method) {
    case AuthenticationScheme::Basic:
        return "NSURLAuthenticationMethodHTTPBasic";
    case AuthenticationScheme::Digest:
        return "NSURLAuthenticationMethodHTTPDigest";
    case AuthenticationScheme::NTLM:
        return "NSURLAuthenticationMethodNTLM";
    case AuthenticationScheme::ServerTrust:
        return "NSURLAuthenticationMethodServerTrust";
    case AuthenticationScheme::Other:
        break;
    }
    return "NSURLAuthenticationMethodDefault";
}

std::string lowercasedScheme(const std::string& url)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

DispatchQueue& mainQueue()
{
    return Runtime::shared().mainQueue();
}

}

void CustomHTTPProtocol::installLayer(Layer* layer)
{
    if (gLayer && gRegistered)
        gLayer->stop();
    gLayer = layer;
    gRegistered = false;
}

bool CustomHTTPProtocol::start()
{
    if (!gLayer)
        return false;
    // Registering again takes the delegate's current trust decisions.
    gRegistered = gLayer->start();
    return gRegistered;
}

void CustomHTTPProtocol::stop()
{
    if (gLayer && gRegistered)
        gLayer->stop();
    gRegistered = false;
}

bool CustomHTTPProtocol::isRegistered()
{
    return gRegistered;
}

void CustomHTTPProtocol::setDelegate(CustomHTTPProtocolDelegate* delegate)
{
    std::lock_guard guard(gDelegateLock);
    gDelegate = delegate;
}

CustomHTTPProtocolDelegate* CustomHTTPProtocol::delegate()
{
    std::lock_guard guard(gDelegateLock);
    return gDelegate;
}

QNSURLSessionDemux* CustomHTTPProtocol::sharedDemux()
{
    return gLayer ? gLayer->demux() : nullptr;
}

void CustomHTTPProtocol::customHTTPProtocolLog(CustomHTTPProtocol* protocol, const std::string& message)
{
    if (CustomHTTPProtocolDelegate* current = delegate())
        current->customHTTPProtocolLog(protocol, message);
}

bool CustomHTTPProtocol::canInitWithRequest(const URLRequest* request)
{
    if (!request || request->url.empty()) {
        customHTTPProtocolLog(nullptr, "decline request (malformed)");
        return false;
    }
    if (request->properties.contains(std::string(kRecursiveRequestFlagProperty))) {
        customHTTPProtocolLog(nullptr, "decline request " + request->url + " (recursive)");
        return false;
    }
    const std::string scheme = lowercasedScheme(request->url);
    if (scheme.empty()) {
        customHTTPProtocolLog(nullptr, "decline request " + request->url + " (no scheme)");
        return false;
    }
    if (scheme == "https") {
        customHTTPProtocolLog(nullptr, "accept request " + request->url);
        return true;
    }
    customHTTPProtocolLog(nullptr, "decline request " + request->url + " (scheme mismatch)");
    return false;
}

URLRequest CustomHTTPProtocol::canonicalRequestForRequest(const URLRequest& request)
{
    URLRequest canonical = CanonicalRequestForRequest(request);
    customHTTPProtocolLog(nullptr, "canonicalized " + request.url + " to " + canonical.url);
    return canonical;
}

std::shared_ptr<CustomHTTPProtocol> CustomHTTPProtocol::initWithRequest(
    URLRequest request, std::shared_ptr<URLProtocolClient> client, std::shared_ptr<DispatchQueue> clientThread)
{
    std::shared_ptr<CustomHTTPProtocol> protocol(
        new CustomHTTPProtocol(std::move(request), std::move(client), std::move(clientThread)));
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(protocol->client_.get()));
    protocol->log("init for " + protocol->request_.url + " from <URLProtocolClient " + address + ">");
    return protocol;
}

CustomHTTPProtocol::CustomHTTPProtocol(
    URLRequest request, std::shared_ptr<URLProtocolClient> client, std::shared_ptr<DispatchQueue> clientThread)
    : request_(std::move(request))
    , client_(std::move(client))
    , clientThread_(std::move(clientThread))
{
}

CustomHTTPProtocol::~CustomHTTPProtocol()
{
    log("dealloc");
}

void CustomHTTPProtocol::log(const std::string& message)
{
    customHTTPProtocolLog(this, message);
}

void CustomHTTPProtocol::startLoading()
{
    URLRequest recursive = request_;
    recursive.properties.insert(std::string(kRecursiveRequestFlagProperty));
    startTime_ = Runtime::shared().monotonicNow();
    log("start " + request_.url);
    demux_ = sharedDemux();
    if (!demux_) {
        client_->didFailWithError(Error::make(std::string(kURLSessionErrorDomain), static_cast<int64_t>(URLErrorCode::Unknown),
            "The HTTPS interception layer is not installed"));
        return;
    }
    task_ = demux_->dataTaskWithRequest(recursive, shared_from_this(), clientThread_);
    demux_->session().resume(*task_);
}

void CustomHTTPProtocol::stopLoading()
{
    const double elapsed = std::chrono::duration<double>(Runtime::shared().monotonicNow() - startTime_).count();
    char text[64];
    std::snprintf(text, sizeof(text), "stop (elapsed %.1f)", elapsed);
    log(text);
    mainQueue().async([self = shared_from_this()] { self->cancelPendingChallenge(); });
    if (task_ && demux_) {
        demux_->session().cancel(*task_);
        task_.reset();
    }
}

// Challenges.

void CustomHTTPProtocol::didReceiveChallenge(uint64_t task, const URLAuthenticationChallenge& challenge, ChallengeCompletion completion)
{
    if (task_ != task) {
        completion(ChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
        return;
    }
    CustomHTTPProtocolDelegate* current = delegate();
    if (!current || !current->customHTTPProtocolCanAuthenticateAgainstProtectionSpace(*this, challenge.protectionSpace)) {
        log(std::string("cannot authenticate ") + methodName(challenge.protectionSpace.method));
        completion(ChallengeDisposition::PerformDefaultHandling, std::nullopt);
        return;
    }
    log(std::string("can authenticate ") + methodName(challenge.protectionSpace.method));
    log(std::string("challenge ") + methodName(challenge.protectionSpace.method) + " received");
    mainQueue().async([self = shared_from_this(), challenge, completion = std::move(completion)] {
        self->mainThreadDidReceiveAuthenticationChallenge(challenge, completion);
    });
}

void CustomHTTPProtocol::mainThreadDidReceiveAuthenticationChallenge(
    const URLAuthenticationChallenge& challenge, ChallengeCompletion completion)
{
    const std::string method = methodName(challenge.protectionSpace.method);
    if (pendingChallenge_) {
        log("challenge " + method + " cancelled; other challenge pending");
        clientThreadCompleteChallenge(std::move(completion), ChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
        return;
    }
    CustomHTTPProtocolDelegate* current = delegate();
    if (!current) {
        log("challenge " + method + " cancelled; no delegate method");
        clientThreadCompleteChallenge(std::move(completion), ChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
        return;
    }
    pendingChallenge_ = challenge;
    pendingChallengeCompletionHandler_ = std::move(completion);
    log("challenge " + method + " passed to delegate");
    current->customHTTPProtocolDidReceiveAuthenticationChallenge(*this, *pendingChallenge_);
}

void CustomHTTPProtocol::resolveAuthenticationChallenge(
    const URLAuthenticationChallenge& challenge, std::optional<URLCredential> credential)
{
    if (!pendingChallenge_ || pendingChallenge_->identifier != challenge.identifier) {
        log("challenge resolution mismatch (" + std::to_string(challenge.identifier) + " / "
            + (pendingChallenge_ ? std::to_string(pendingChallenge_->identifier) : std::string("none")) + ")");
        return;
    }
    const std::string method = methodName(challenge.protectionSpace.method);
    ChallengeCompletion completion = std::move(pendingChallengeCompletionHandler_);
    pendingChallenge_.reset();
    pendingChallengeCompletionHandler_ = nullptr;
    if (credential) {
        log("challenge " + method + " resolved with <URLCredential>");
        clientThreadCompleteChallenge(std::move(completion), ChallengeDisposition::UseCredential, std::move(credential));
    } else {
        log("challenge " + method + " resolved without credential");
        clientThreadCompleteChallenge(std::move(completion), ChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
}

void CustomHTTPProtocol::cancelAuthenticationChallenge(const URLAuthenticationChallenge& challenge)
{
    if (!pendingChallenge_ || pendingChallenge_->identifier != challenge.identifier)
        return;
    ChallengeCompletion completion = std::move(pendingChallengeCompletionHandler_);
    pendingChallenge_.reset();
    pendingChallengeCompletionHandler_ = nullptr;
    clientThreadCompleteChallenge(std::move(completion), ChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
}

void CustomHTTPProtocol::cancelPendingChallenge()
{
    if (!pendingChallenge_)
        return;
    const URLAuthenticationChallenge challenge = *pendingChallenge_;
    pendingChallenge_.reset();
    // Dropped, never called: the task is being cancelled anyway.
    pendingChallengeCompletionHandler_ = nullptr;
    const std::string method = methodName(challenge.protectionSpace.method);
    if (CustomHTTPProtocolDelegate* current = delegate()) {
        log("challenge " + method + " cancellation passed to delegate");
        current->customHTTPProtocolDidCancelAuthenticationChallenge(*this, challenge);
    } else {
        log("challenge " + method + " cancellation failed; no delegate method");
    }
}

void CustomHTTPProtocol::clientThreadCompleteChallenge(
    ChallengeCompletion completion, ChallengeDisposition disposition, std::optional<URLCredential> credential)
{
    if (!completion)
        return;
    clientThread_->async([self = shared_from_this(), completion = std::move(completion), disposition,
                             credential = std::move(credential)] { completion(disposition, credential); });
}

// Session callbacks.

void CustomHTTPProtocol::willPerformHTTPRedirection(uint64_t task, const HTTPURLResponse& response,
    const URLRequest& newRequest, std::function<void(std::optional<URLRequest>)>)
{
    if (task_ != task)
        return;
    log("will redirect from " + response.url + " to " + newRequest.url);
    URLRequest redirect = newRequest;
    redirect.properties.erase(std::string(kRecursiveRequestFlagProperty));
    client_->wasRedirectedToRequest(redirect, response);
    demux_->session().cancel(task);
    task_.reset();
    client_->didFailWithError(Error::make("NSCocoaErrorDomain", 3072, "The load was redirected"));
}

void CustomHTTPProtocol::didReceiveResponse(uint64_t task, const HTTPURLResponse& response, std::function<void(bool allow)> completion)
{
    if (task_ != task) {
        completion(true);
        return;
    }
    const URLCacheStoragePolicy policy = CacheStoragePolicyForRequestAndResponse(request_, response);
    log("received response " + std::to_string(response.statusCode) + " / " + response.url + " with cache storage policy "
        + std::to_string(static_cast<int>(policy)));
    client_->didReceiveResponse(response, policy);
    completion(true);
}

void CustomHTTPProtocol::didReceiveData(uint64_t task, const Data& data)
{
    if (task_ != task)
        return;
    log("received " + std::to_string(data.size()) + " bytes of data");
    client_->didLoadData(data);
}

void CustomHTTPProtocol::didCompleteWithError(uint64_t, const std::optional<Error>& error)
{
    if (!error) {
        log("success");
        client_->didFinishLoading();
        return;
    }
    if (error->domain == kURLSessionErrorDomain && error->code == static_cast<int64_t>(URLErrorCode::Cancelled))
        return;
    log("error " + error->domain + " / " + std::to_string(error->code));
    client_->didFailWithError(*error);
}

}
