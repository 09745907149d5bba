#include "platform/net/URLSession.h"

#include "platform/core/Assert.h"
#include "platform/net/Curl.h"
#include "platform/net/ServerTrustCheck.h"

#include <curl/curl.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lorvane {

std::optional<std::string> headerValue(const HeaderFields& fields, std::string_view name)
{
    for (const auto& [fieldName, value] : fields) {
        if (equalsIgnoringAsciiCase(fieldName, name))
            return value;
    }
    return std::nullopt;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

namespace {

// A held 401's body is kept up to this size (it is shown when the log-in is
// left to default handling); the rest is dropped.
constexpr size_t kMaximumHeldBody = 1024 * 1024;
constexpr int kPollMilliseconds = 1000;

Error urlError(URLErrorCode code, std::string description, std::string reason = {})
{
    return Error::make(std::string(kURLSessionErrorDomain), static_cast<int64_t>(code), std::move(description), std::move(reason));
}

URLErrorCode codeFor(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return URLErrorCode::CannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLErrorCode::CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorCode::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLErrorCode::ServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
        return URLErrorCode::SecureConnectionFailed;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return URLErrorCode::NetworkConnectionLost;
    default:
        return URLErrorCode::Unknown;
    }
}

std::string trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string lowercased(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isHopByHop(std::string_view name)
{
    static constexpr std::string_view kNames[] = { "connection", "proxy-connection", "keep-alive", "transfer-encoding",
        "te", "upgrade", "content-length", "host", "expect", "trailer", "proxy-authorization" };
    for (std::string_view hopByHop : kNames) {
        if (equalsIgnoringAsciiCase(name, hopByHop))
            return true;
    }
    return false;
}

struct UrlParts {
    std::string scheme;
    std::string host;
    int port = 0;
};

std::optional<UrlParts> partsOf(const std::string& url)
{
    CURLU* handle = curl_url();
    if (!handle)
        return std::nullopt;
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
            && curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK
            && curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            std::string hostText = host;
            if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']')
                hostText = hostText.substr(1, hostText.size() - 2);
            parts = UrlParts { scheme, hostText, std::atoi(port) };
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return parts;
}

// The target of a redirect's Location, resolved against the URL it answered.
std::optional<std::string> resolvedLocation(const std::string& base, const std::string& location)
{
    CURLU* handle = curl_url();
    if (!handle)
        return std::nullopt;
    std::optional<std::string> resolved;
    char* text = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_set(handle, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK
        && curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK)
        resolved = text;
    curl_free(text);
    curl_url_cleanup(handle);
    return resolved;
}

// The log-in scheme a WWW-Authenticate value offers, and its realm.
std::optional<std::pair<AuthenticationScheme, std::string>> loginSchemeOf(const std::string& value)
{
    const std::string text = trimmed(value);
    const std::string scheme = lowercased(text.substr(0, text.find(' ')));
    AuthenticationScheme method;
    if (scheme == "basic")
        method = AuthenticationScheme::Basic;
    else if (scheme == "digest")
        method = AuthenticationScheme::Digest;
    else if (scheme == "ntlm")
        method = AuthenticationScheme::NTLM;
    else
        return std::nullopt;
    std::string realm;
    const std::string lower = lowercased(text);
    if (size_t at = lower.find("realm=\""); at != std::string::npos) {
        const size_t start = at + 7;
        const size_t end = text.find('"', start);
        if (end != std::string::npos)
            realm = text.substr(start, end - start);
    }
    return std::make_pair(method, realm);
}

long curlAuthFor(AuthenticationScheme method)
{
    switch (method) {
    case AuthenticationScheme::Digest:
        return CURLAUTH_DIGEST;
    case AuthenticationScheme::NTLM:
        return CURLAUTH_NTLM;
    default:
        return CURLAUTH_BASIC;
    }
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

Slist slistOf(const std::vector<std::string>& items)
{
    curl_slist* list = nullptr;
    for (const std::string& item : items) {
        curl_slist* appended = curl_slist_append(list, item.c_str());
        LORVANE_ASSERT(appended);
        list = appended;
    }
    return Slist(list);
}

// The options every connection of the program's own loading shares.
void setCommonOptions(CURL* easy, ServerTrustCheck* check, curl_slist* resolve, Duration connectTimeout)
{
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(connectTimeout).count()));
    if (resolve)
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    if (check->evaluator)
        installServerTrustCheck(easy, check);
}

}

// One task: its request and the state of its current attempt (a log-in or
// a followed redirect makes a new attempt).
struct SessionTask {
    SessionTask() = default;
    SessionTask(const SessionTask&) = delete;
    SessionTask& operator=(const SessionTask&) = delete;
    // A streamed body nobody reads any more lets its writer go.
    ~SessionTask()
    {
        if (request.bodyStream)
            request.bodyStream->cancel();
    }

    uint64_t identifier = 0;
    URLRequest request;
    bool resumed = false;
    bool finished = false;
    // The streamed body has no bytes now: the upload waits for them.
    bool uploadPaused = false;
    bool bodyBrokeOff = false;
    CURL* easy = nullptr;
    Slist headerList;
    ServerTrustCheck trust;
    std::optional<URLCredential> credential;
    AuthenticationScheme credentialMethod = AuthenticationScheme::Basic;
    int refusedLogins = 0;

    // The attempt's reply.
    HTTPURLResponse response;
    std::string statusLine;
    bool headComplete = false;
    bool responseDelivered = false;
    bool held = false; // a 401, kept until the attempt ends
    Data heldBody;
    std::optional<std::string> redirectTarget;
};

// Lets a streamed body's writer wake the session from its own thread for as
// long as the session exists.
struct SessionWakeup {
    std::mutex lock;
    URLSession::Impl* session = nullptr;
};

struct URLSession::Impl {
    URLSessionDelegate& delegate;
    URLSessionConfiguration configuration;
    Slist resolve;
    CURLM* multi = nullptr;
    std::thread thread;
    std::atomic<std::thread::id> threadId;

    std::mutex lock;
    std::vector<std::function<void()>> commands;
    bool stopping = false;
    uint64_t nextTask = 1;
    ServerTrustEvaluator evaluator;
    // When the evaluator was last replaced: connections made before are not
    // reused. (The library counts connection lifetimes on its own clock.)
    std::optional<std::chrono::steady_clock::time_point> evaluatorChangedAt;

    // Session thread only.
    std::map<uint64_t, std::unique_ptr<SessionTask>> tasks;

    std::shared_ptr<SessionWakeup> wakeup = std::make_shared<SessionWakeup>();

    Impl(URLSessionConfiguration configuration, URLSessionDelegate& delegate)
        : delegate(delegate)
        , configuration(std::move(configuration))
    {
        evaluator = this->configuration.serverTrust;
        wakeup->session = this;
    }

    void post(std::function<void()> command)
    {
        std::lock_guard guard(lock);
        commands.push_back(std::move(command));
        curl_multi_wakeup(multi);
    }

    void run();
    void startAttempt(SessionTask& task);
    void endAttempt(SessionTask& task);
    void complete(SessionTask& task, const std::optional<Error>& error);
    void attemptDone(SessionTask& task, CURLcode result);
    void deliverResponse(SessionTask& task);
    void resumeUpload(uint64_t identifier);

    static size_t onHeader(char* data, size_t size, size_t count, void* argument);
    static size_t onData(char* data, size_t size, size_t count, void* argument);
    static size_t onRead(char* buffer, size_t size, size_t count, void* argument);
};

namespace {

struct CallbackContext {
    URLSession::Impl* session;
    SessionTask* task;
};

}

void URLSession::Impl::deliverResponse(SessionTask& task)
{
    if (task.responseDelivered)
        return;
    task.responseDelivered = true;
    const uint64_t identifier = task.identifier;
    delegate.didReceiveResponse(identifier, task.response, [this, identifier](bool allow) {
        if (!allow)
            post([this, identifier] {
                auto found = tasks.find(identifier);
                if (found != tasks.end() && !found->second->finished)
                    complete(*found->second, urlError(URLErrorCode::Cancelled, "The load was cancelled"));
            });
    });
}

size_t URLSession::Impl::onHeader(char* data, size_t size, size_t count, void* argument)
{
    auto* context = static_cast<CallbackContext*>(argument);
    SessionTask& task = *context->task;
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new reply (after 100 Continue or the library's own log-in round).
        task.response.headers.clear();
        task.headComplete = false;
        task.held = false;
        task.heldBody.clear();
        const size_t space = line.find(' ');
        task.response.statusCode = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        const int status = task.response.statusCode;
        if (status >= 100 && status < 200)
            return length;
        task.headComplete = true;
        const std::optional<std::string> location = task.response.headerValue("Location");
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location) {
            task.redirectTarget = resolvedLocation(task.response.url, *location);
            if (task.redirectTarget)
                return 0; // ends the attempt: the redirect goes to the delegate
        }
        if (status == 401) {
            task.held = true;
            return length;
        }
        context->session->deliverResponse(task);
        return length;
    }
    if (auto field = headerFieldOfLine(line))
        task.response.headers.push_back(std::move(*field));
    return length;
}

size_t URLSession::Impl::onData(char* data, size_t size, size_t count, void* argument)
{
    auto* context = static_cast<CallbackContext*>(argument);
    SessionTask& task = *context->task;
    const size_t length = size * count;
    if (task.held) {
        const size_t room = kMaximumHeldBody - std::min(kMaximumHeldBody, task.heldBody.size());
        task.heldBody.insert(task.heldBody.end(), data, data + std::min(room, length));
        return length;
    }
    context->session->deliverResponse(task);
    context->session->delegate.didReceiveData(task.identifier, Data(data, data + length));
    return length;
}

size_t URLSession::Impl::onRead(char* buffer, size_t size, size_t count, void* argument)
{
    auto* context = static_cast<CallbackContext*>(argument);
    SessionTask& task = *context->task;
    size_t read = 0;
    switch (task.request.bodyStream->read(reinterpret_cast<uint8_t*>(buffer), size * count, &read)) {
    case RequestBodyStream::ReadResult::Bytes:
        return read;
    case RequestBodyStream::ReadResult::End:
        return 0;
    case RequestBodyStream::ReadResult::Later:
        // Resumed once the writer brings more (resumeUpload).
        task.uploadPaused = true;
        return CURL_READFUNC_PAUSE;
    case RequestBodyStream::ReadResult::Failed:
        break;
    }
    task.bodyBrokeOff = true;
    return CURL_READFUNC_ABORT;
}

void URLSession::Impl::resumeUpload(uint64_t identifier)
{
    auto found = tasks.find(identifier);
    if (found == tasks.end() || !found->second->easy || !found->second->uploadPaused)
        return;
    found->second->uploadPaused = false;
    curl_easy_pause(found->second->easy, CURLPAUSE_CONT);
}

void URLSession::Impl::startAttempt(SessionTask& task)
{
    std::optional<UrlParts> parts = partsOf(task.request.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
        complete(task, urlError(URLErrorCode::Unknown, "The URL \"" + task.request.url + "\" cannot be loaded"));
        return;
    }
    task.response = HTTPURLResponse { task.request.url, 0, {} };
    task.headComplete = false;
    task.responseDelivered = false;
    task.held = false;
    task.heldBody.clear();
    task.redirectTarget.reset();
    task.uploadPaused = false;
    task.bodyBrokeOff = false;
    // Each attempt sends the body from its first byte.
    if (task.request.bodyStream && !task.request.bodyStream->rewind()) {
        complete(task, urlError(URLErrorCode::RequestBodyStreamExhausted, "The load of " + task.request.url + " failed",
            "The server asked again after more of the request's body was sent than is kept to send it again"));
        return;
    }
    task.trust.host = parts->host;
    task.trust.port = parts->port;
    task.trust.refused = false;

    CURL* easy = curl_easy_init();
    LORVANE_ASSERT(easy);
    task.easy = easy;
    ConnectionReuseRule reuse;
    {
        std::lock_guard guard(lock);
        task.trust.evaluator = evaluator;
        if (evaluatorChangedAt)
            reuse = connectionReuseAfterTrustChange(std::chrono::steady_clock::now() - *evaluatorChangedAt);
    }
    setCommonOptions(easy, &task.trust, resolve.get(), configuration.connectTimeout);
    if (reuse.freshConnect)
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    if (reuse.maximumLifetimeSeconds > 0)
        curl_easy_setopt(easy, CURLOPT_MAXLIFETIME_CONN, reuse.maximumLifetimeSeconds);
    curl_easy_setopt(easy, CURLOPT_URL, task.request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
        std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(configuration.stallTimeout).count())));

    auto* context = new CallbackContext { this, &task };
    curl_easy_setopt(easy, CURLOPT_PRIVATE, context);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, context);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, context);

    std::vector<std::string> headerLines;
    for (const auto& [name, value] : task.request.headers) {
        if (isHopByHop(name) || !isSendableHeader(name, value))
            continue;
        // Credentials of the session's own log-ins only.
        if (task.credential && equalsIgnoringAsciiCase(name, "Authorization"))
            continue;
        headerLines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    const std::shared_ptr<RequestBodyStream>& stream = task.request.bodyStream;
    // A streamed body that is large or of unknown length is announced first
    // (the library's "Expect: 100-continue"): a server that refuses the
    // request, asking for a log-in, says so before the body is sent, which
    // can then go with the log-in.
    if (!stream)
        headerLines.push_back("Expect:");
    if (stream && !stream->length())
        headerLines.push_back("Transfer-Encoding: chunked");
    if (!headerValue(task.request.headers, "Accept"))
        headerLines.push_back("Accept:");
    task.headerList = slistOf(headerLines);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task.headerList.get());

    const std::string method = task.request.method.empty() ? "GET" : task.request.method;
    if (method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (method != "GET")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (stream) {
        // Read while it arrives, never held whole.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
            stream->length() ? static_cast<curl_off_t>(*stream->length()) : static_cast<curl_off_t>(-1));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, context);
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        stream->setReadableHandler([wakeup = std::weak_ptr<SessionWakeup>(wakeup), identifier = task.identifier] {
            const std::shared_ptr<SessionWakeup> current = wakeup.lock();
            if (!current)
                return;
            std::lock_guard guard(current->lock);
            if (URLSession::Impl* session = current->session)
                session->post([session, identifier] { session->resumeUpload(identifier); });
        });
    } else if (task.request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(task.request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(task.request.body->data()));
        if (method == "POST")
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
    }
    if (task.credential) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, curlAuthFor(task.credentialMethod));
        curl_easy_setopt(easy, CURLOPT_USERNAME, task.credential->user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, task.credential->password.c_str());
    }
    LORVANE_ASSERT(curl_multi_add_handle(multi, easy) == CURLM_OK);
}

void URLSession::Impl::endAttempt(SessionTask& task)
{
    if (!task.easy)
        return;
    CallbackContext* context = nullptr;
    curl_easy_getinfo(task.easy, CURLINFO_PRIVATE, &context);
    curl_multi_remove_handle(multi, task.easy);
    curl_easy_cleanup(task.easy);
    delete context;
    task.easy = nullptr;
    task.headerList.reset();
}

void URLSession::Impl::complete(SessionTask& task, const std::optional<Error>& error)
{
    endAttempt(task);
    task.finished = true;
    const uint64_t identifier = task.identifier;
    tasks.erase(identifier);
    delegate.didCompleteWithError(identifier, error);
}

void URLSession::Impl::attemptDone(SessionTask& task, CURLcode result)
{
    const uint64_t identifier = task.identifier;
    if (task.redirectTarget && task.headComplete) {
        endAttempt(task);
        URLRequest next = task.request;
        next.url = *task.redirectTarget;
        if (task.response.statusCode == 303 || ((task.response.statusCode == 301 || task.response.statusCode == 302) && next.method == "POST")) {
            next.method = "GET";
            next.body.reset();
        }
        delegate.willPerformHTTPRedirection(identifier, task.response, next,
            [this, identifier](std::optional<URLRequest> follow) {
                post([this, identifier, follow = std::move(follow)] {
                    auto found = tasks.find(identifier);
                    if (found == tasks.end() || found->second->finished)
                        return;
                    SessionTask& waiting = *found->second;
                    if (follow) {
                        waiting.request = *follow;
                        startAttempt(waiting);
                        return;
                    }
                    deliverResponse(waiting);
                    complete(waiting, std::nullopt);
                });
            });
        return;
    }
    if (result != CURLE_OK) {
        if (task.bodyBrokeOff) {
            complete(task, urlError(URLErrorCode::NetworkConnectionLost, std::string("The load of ") + task.request.url + " failed",
                "The request's body broke off before its end"));
            return;
        }
        const URLErrorCode code = task.trust.refused ? URLErrorCode::ServerCertificateUntrusted : codeFor(result);
        complete(task, urlError(code, std::string("The load of ") + task.request.url + " failed", curl_easy_strerror(result)));
        return;
    }
    if (task.held) {
        endAttempt(task);
        std::optional<std::pair<AuthenticationScheme, std::string>> scheme;
        for (const auto& [name, value] : task.response.headers) {
            if (equalsIgnoringAsciiCase(name, "WWW-Authenticate") && (scheme = loginSchemeOf(value)))
                break;
        }
        if (scheme) {
            static std::atomic<uint64_t> nextChallenge = 1;
            URLAuthenticationChallenge challenge;
            challenge.identifier = nextChallenge++;
            challenge.protectionSpace = { "https", task.trust.host, task.trust.port, scheme->second, scheme->first };
            if (auto parts = partsOf(task.request.url))
                challenge.protectionSpace.protocol = parts->scheme;
            challenge.previousFailureCount = task.credential ? task.refusedLogins + 1 : 0;
            if (task.credential)
                ++task.refusedLogins;
            const AuthenticationScheme method = scheme->first;
            delegate.didReceiveChallenge(identifier, challenge,
                [this, identifier, method](ChallengeDisposition disposition, std::optional<URLCredential> credential) {
                    post([this, identifier, method, disposition, credential = std::move(credential)] {
                        auto found = tasks.find(identifier);
                        if (found == tasks.end() || found->second->finished)
                            return;
                        SessionTask& waiting = *found->second;
                        if (disposition == ChallengeDisposition::UseCredential && credential) {
                            waiting.credential = credential;
                            waiting.credentialMethod = method;
                            startAttempt(waiting);
                        } else if (disposition == ChallengeDisposition::CancelAuthenticationChallenge) {
                            complete(waiting, urlError(URLErrorCode::UserCancelledAuthentication, "The log-in was cancelled"));
                        } else {
                            waiting.held = false;
                            deliverResponse(waiting);
                            if (!waiting.heldBody.empty())
                                delegate.didReceiveData(waiting.identifier, waiting.heldBody);
                            complete(waiting, std::nullopt);
                        }
                    });
                });
            return;
        }
        task.held = false;
        deliverResponse(task);
        if (!task.heldBody.empty())
            delegate.didReceiveData(identifier, task.heldBody);
    }
    deliverResponse(task);
    complete(task, std::nullopt);
}

void URLSession::Impl::run()
{
    threadId = std::this_thread::get_id();
    for (;;) {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard guard(lock);
            if (stopping)
                break;
            pending.swap(commands);
        }
        for (auto& command : pending)
            command();
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CallbackContext* context = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &context);
            if (context)
                attemptDone(*context->task, message->data.result);
        }
        curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    for (auto& [identifier, task] : tasks)
        endAttempt(*task);
    tasks.clear();
}

std::unique_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration, URLSessionDelegate& delegate, Error* error)
{
    initializeCurlOnce();
    auto impl = std::make_unique<Impl>(std::move(configuration), delegate);
    impl->resolve = slistOf(impl->configuration.resolveOverrides);
    impl->multi = curl_multi_init();
    if (!impl->multi) {
        setError(error, urlError(URLErrorCode::Unknown, "The URL session could not be made"));
        return nullptr;
    }
    curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 16L);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<URLSession>(new URLSession(std::move(impl)));
}

URLSession::URLSession(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

URLSession::~URLSession()
{
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
        curl_multi_wakeup(impl_->multi);
    }
    impl_->thread.join();
    {
        // A streamed body's writer wakes nothing from now on.
        std::lock_guard guard(impl_->wakeup->lock);
        impl_->wakeup->session = nullptr;
    }
    curl_multi_cleanup(impl_->multi);
}

uint64_t URLSession::dataTaskWithRequest(URLRequest request)
{
    uint64_t identifier;
    {
        std::lock_guard guard(impl_->lock);
        identifier = impl_->nextTask++;
    }
    impl_->post([impl = impl_.get(), identifier, request = std::move(request)]() mutable {
        auto task = std::make_unique<SessionTask>();
        task->identifier = identifier;
        task->request = std::move(request);
        impl->tasks.emplace(identifier, std::move(task));
    });
    return identifier;
}

void URLSession::resume(uint64_t task)
{
    impl_->post([impl = impl_.get(), task] {
        auto found = impl->tasks.find(task);
        if (found == impl->tasks.end() || found->second->resumed)
            return;
        found->second->resumed = true;
        impl->startAttempt(*found->second);
    });
}

void URLSession::cancel(uint64_t task)
{
    impl_->post([impl = impl_.get(), task] {
        auto found = impl->tasks.find(task);
        if (found == impl->tasks.end() || found->second->finished)
            return;
        impl->complete(*found->second, urlError(URLErrorCode::Cancelled, "The load was cancelled"));
    });
}

void URLSession::setServerTrustEvaluator(ServerTrustEvaluator evaluator)
{
    std::lock_guard guard(impl_->lock);
    impl_->evaluator = std::move(evaluator);
    impl_->evaluatorChangedAt = std::chrono::steady_clock::now();
}

bool URLSession::isSessionThread() const
{
    return std::this_thread::get_id() == impl_->threadId.load();
}

// TrustedConnection

struct TrustedConnection::Impl {
    CURL* easy = nullptr;
    Slist resolve;
    ServerTrustCheck trust;
    long socket = -1;

    ~Impl()
    {
        if (easy)
            curl_easy_cleanup(easy);
    }
};

std::unique_ptr<TrustedConnection> TrustedConnection::open(const std::string& host, int port,
    const ServerTrustEvaluator& serverTrust, const std::vector<std::string>& resolveOverrides, Duration timeout,
    Error* error)
{
    initializeCurlOnce();
    auto impl = std::make_unique<Impl>();
    impl->easy = curl_easy_init();
    LORVANE_ASSERT(impl->easy);
    impl->resolve = slistOf(resolveOverrides);
    impl->trust.host = host;
    impl->trust.port = port;
    impl->trust.evaluator = serverTrust;
    setCommonOptions(impl->easy, &impl->trust, impl->resolve.get(), timeout);
    const bool literal6 = host.find(':') != std::string::npos;
    const std::string url = "https://" + (literal6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
    curl_easy_setopt(impl->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl->easy, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(impl->easy, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
    const CURLcode result = curl_easy_perform(impl->easy);
    if (result != CURLE_OK) {
        const URLErrorCode code = impl->trust.refused ? URLErrorCode::ServerCertificateUntrusted : codeFor(result);
        setError(error, urlError(code, "No connection to " + host + ":" + std::to_string(port), curl_easy_strerror(result)));
        return nullptr;
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(impl->easy, CURLINFO_ACTIVESOCKET, &socket);
    if (socket == CURL_SOCKET_BAD) {
        setError(error, urlError(URLErrorCode::NetworkConnectionLost, "The connection to " + host + " closed"));
        return nullptr;
    }
    impl->socket = socket;
    return std::unique_ptr<TrustedConnection>(new TrustedConnection(std::move(impl)));
}

TrustedConnection::TrustedConnection(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

TrustedConnection::~TrustedConnection() = default;

int TrustedConnection::descriptor() const
{
    return static_cast<int>(impl_->socket);
}

bool TrustedConnection::sendAll(const uint8_t* bytes, size_t length, Duration timeout)
{
    const int waitMilliseconds = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    while (length > 0) {
        size_t sent = 0;
        const CURLcode result = curl_easy_send(impl_->easy, bytes, length, &sent);
        if (result == CURLE_AGAIN) {
            pollfd wait { static_cast<int>(impl_->socket), POLLOUT, 0 };
            if (::poll(&wait, 1, waitMilliseconds) <= 0)
                return false;
            continue;
        }
        if (result != CURLE_OK)
            return false;
        bytes += sent;
        length -= sent;
    }
    return true;
}

long TrustedConnection::receive(uint8_t* buffer, size_t capacity)
{
    size_t received = 0;
    const CURLcode result = curl_easy_recv(impl_->easy, buffer, capacity, &received);
    if (result == CURLE_AGAIN)
        return -2;
    if (result != CURLE_OK)
        return -1;
    return static_cast<long>(received);
}

}
