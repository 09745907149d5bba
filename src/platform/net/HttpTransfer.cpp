#include "platform/net/HttpTransfer.h"

#include "platform/core/Assert.h"
#include "platform/net/Curl.h"
#include "platform/net/ServerTrustCheck.h"
#include "platform/runtime/ThreadQueue.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane {

struct HttpTransfer::State {
    std::mutex mutex;
    bool cancelled = false;
    // The running transfer's multi handle, which cancel() wakes; null before
    // and after the transfer runs.
    CURLM* multi = nullptr;
};

namespace {

constexpr const char* kQueueLabel = "org.tarnwick.http";
// How long one wait for the sockets may last before the transfer looks at
// its timeout again (cancel() wakes the wait at once).
constexpr int kPollMilliseconds = 1000;

Error httpError(HttpErrorCode code, std::string description, std::string reason = {})
{
    return Error::make(std::string(kHttpErrorDomain), static_cast<int64_t>(code), std::move(description),
        std::move(reason));
}

HttpErrorCode codeFor(CURLcode result)
{
    switch (result) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpErrorCode::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorCode::CouldNotResolveHost;
    case CURLE_COULDNT_CONNECT:
        return HttpErrorCode::CouldNotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorCode::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return HttpErrorCode::TlsFailure;
    default:
        return HttpErrorCode::TransferFailed;
    }
}

// A URL handle of libcurl's parser, freed with the object.
struct URLHandle {
    CURLU* handle = curl_url();
    URLHandle() { LORVANE_ASSERT(handle); }
    ~URLHandle() { curl_url_cleanup(handle); }
    URLHandle(const URLHandle&) = delete;
    URLHandle& operator=(const URLHandle&) = delete;

    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const
    {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || !text)
            return std::nullopt;
        std::string result(text);
        curl_free(text);
        return result;
    }
};

// Parses `text` into `url`; the parts of what it parsed, nullopt when libcurl
// refuses it or the scheme is not http(s).
std::optional<HttpURL> parseInto(URLHandle& url, const std::string& text)
{
    if (text.find('\0') != std::string::npos
        || curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    HttpURL parts;
    auto whole = url.part(CURLUPART_URL);
    auto scheme = url.part(CURLUPART_SCHEME);
    auto host = url.part(CURLUPART_HOST);
    auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!whole || !scheme || !host || host->empty() || !port)
        return std::nullopt;
    parts.url = *whole;
    parts.scheme = *scheme;
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (parts.scheme != "http" && parts.scheme != "https")
        return std::nullopt;
    parts.host = *host;
    parts.user = url.part(CURLUPART_USER);
    parts.port = std::atoll(port->c_str());
    return parts;
}

// What curl reads the PUT body from and writes the reply into, for one hop.
struct Exchange {
    const HttpRequest* request = nullptr;
    CURL* easy = nullptr;
    size_t sent = 0;
    HttpResponse* response = nullptr;
    // The download's open file, once the final reply's body began.
    int file = -1;
    std::string filePath;
    uint64_t received = 0;
    bool tooLarge = false;
    bool fileFailed = false;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const Data& body = exchange.request->body;
    size_t length = std::min(size * count, body.size() - exchange.sent);
    if (length > 0)
        std::memcpy(buffer, body.data() + exchange.sent, length);
    exchange.sent += length;
    return length;
}

// Lets curl send the body again (a connection that died before the reply).
int seekBody(void* user, curl_off_t offset, int origin)
{
    auto& exchange = *static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > exchange.request->body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    exchange.sent = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Connection sockets are closed on exec, so that no program the process
// starts inherits one.
curl_socket_t openSocket(void*, curlsocktype purpose, struct curl_sockaddr* address)
{
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Collects the header fields; a status line starts a new reply (an interim
// "100 Continue" or a redirect's reply is forgotten).
size_t readHeader(char* bytes, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(bytes, size * count);
    auto& headers = exchange.response->headers;
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
    } else if (auto field = headerFieldOfLine(line)) {
        headers.push_back(std::move(*field));
    }
    return size * count;
}

bool isSuccess(long status)
{
    return status >= 200 && status <= 299;
}

std::optional<uint64_t> announcedLength(CURL* easy)
{
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<uint64_t>(length);
}

bool failsOverLimit(const HttpRequest& request)
{
    return request.failWhenTooLarge || request.download;
}

// Makes the download's file under a name nobody has taken.
int createDownloadFile(const HttpDownload& download, std::string* path)
{
    std::string name = download.fileName;
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        std::string candidate = download.folder + "/" + (attempt == 1 ? name : stem + "-" + std::to_string(attempt) + extension);
        int file = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file >= 0) {
            *path = candidate;
            return file;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool writeAll(int file, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = ::write(file, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

size_t writeReply(char* bytes, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const HttpRequest& request = *exchange.request;
    size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    std::optional<uint64_t> expected = announcedLength(exchange.easy);
    if (failsOverLimit(request)
        && ((expected && *expected > request.maximumResponseBodyLength)
            || exchange.received + length > request.maximumResponseBodyLength)) {
        exchange.tooLarge = true;
        return 0;
    }
    exchange.received += length;
    if (request.download && isSuccess(status)) {
        if (exchange.file < 0) {
            exchange.file = createDownloadFile(*request.download, &exchange.filePath);
            if (exchange.file < 0) {
                exchange.fileFailed = true;
                return 0;
            }
        }
        if (!writeAll(exchange.file, bytes, length)) {
            exchange.fileFailed = true;
            return 0;
        }
    } else {
        Data& body = exchange.response->body;
        uint64_t room = request.maximumResponseBodyLength - std::min<uint64_t>(body.size(), request.maximumResponseBodyLength);
        size_t kept = static_cast<size_t>(std::min<uint64_t>(length, room));
        body.insert(body.end(), bytes, bytes + kept);
        if (kept < length)
            exchange.response->bodyTruncated = true;
        // The rest is read and dropped: the status still counts.
    }
    if (request.progress)
        request.progress(exchange.received, expected);
    return length;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    [[nodiscard]] bool append(const std::string& line)
    {
        curl_slist* appended = curl_slist_append(list, line.c_str());
        if (!appended)
            return false;
        list = appended;
        return true;
    }
};

void setOption(CURL* easy, CURLoption option, long value)
{
    LORVANE_ASSERT(curl_easy_setopt(easy, option, value) == CURLE_OK);
}

void setOption(CURL* easy, CURLoption option, const char* value)
{
    CURLcode result = curl_easy_setopt(easy, option, value);
    LORVANE_ASSERT(result == CURLE_OK || result == CURLE_OUT_OF_MEMORY);
}

// One request and its reply to `url`, within `timeout`. Sets the response's
// status, headers, body (or the download's file) and error; answers the
// redirect target curl read from the reply, if any.
std::optional<std::string> performHop(const HttpRequest& request, URLHandle& url, Duration timeout,
    HttpTransfer::State& state, HttpResponse& response, Exchange& exchange)
{
    initializeCurlOnce();
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    LORVANE_ASSERT(easy && multi);
    exchange.easy = easy;

    char errorText[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    bool headersMade = true;
    for (const auto& [name, value] : request.headers)
        headersMade = headersMade && headers.append(name + ": " + value);
    // curl's own "Expect: 100-continue" would hold the body back for a round trip.
    headersMade = headersMade && headers.append("Expect:");
    LORVANE_ASSERT(headersMade);

    const char* protocols = request.httpsOnly ? "https" : "http,https";
    auto milliseconds = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_CURLU, url.handle) == CURLE_OK);
    setOption(easy, CURLOPT_PROTOCOLS_STR, protocols);
    setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    setOption(easy, CURLOPT_PATH_AS_IS, 1L);
    setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(easy, CURLOPT_NOSIGNAL, 1L);
    setOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
    setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(milliseconds));
    setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(easy, CURLOPT_FORBID_REUSE, 1L);
    if (failsOverLimit(request))
        LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(std::min<uint64_t>(request.maximumResponseBodyLength, INT64_MAX)))
            == CURLE_OK);
    ServerTrustCheck trust;
    if (request.serverTrust) {
        trust.host = url.part(CURLUPART_HOST).value_or("");
        // curl gives IPv6 literals in brackets; the evaluator compares bare hosts.
        if (trust.host.size() > 2 && trust.host.front() == '[' && trust.host.back() == ']')
            trust.host = trust.host.substr(1, trust.host.size() - 2);
        trust.port = std::atoi(url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("443").c_str());
        trust.evaluator = request.serverTrust;
        installServerTrustCheck(easy, &trust);
    } else if (request.caFile) {
        setOption(easy, CURLOPT_CAINFO, request.caFile->c_str());
        // Only the given anchors: no folder of system certificates beside them.
        setOption(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeReply) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK);
    if (request.method == HttpMethod::Put) {
        setOption(easy, CURLOPT_UPLOAD, 1L);
        LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody) == CURLE_OK);
        LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_READDATA, &exchange) == CURLE_OK);
        LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekBody) == CURLE_OK);
        LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchange) == CURLE_OK);
        LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size()))
            == CURLE_OK);
    }
    LORVANE_ASSERT(curl_multi_add_handle(multi, easy) == CURLM_OK);

    bool cancelled;
    {
        std::lock_guard lock(state.mutex);
        cancelled = state.cancelled;
        state.multi = multi;
    }
    std::optional<CURLcode> result;
    while (!cancelled) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code == CURLM_OK && running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            }
            break;
        }
        if (code == CURLM_OK)
            code = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
        if (code != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            std::snprintf(errorText, sizeof errorText, "%s", curl_multi_strerror(code));
            break;
        }
        std::lock_guard lock(state.mutex);
        cancelled = state.cancelled;
    }
    {
        std::lock_guard lock(state.mutex);
        state.multi = nullptr;
    }

    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        response.statusCode = status;
    curl_off_t sent = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0)
        response.bodyBytesSent = static_cast<uint64_t>(sent);
    std::optional<std::string> redirect;
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        redirect = location;
    if (cancelled) {
        response.error = httpError(HttpErrorCode::Cancelled, "The transfer was cancelled.");
    } else if (exchange.tooLarge || (result && *result == CURLE_FILESIZE_EXCEEDED)) {
        response.error = httpError(HttpErrorCode::TooLarge, "The reply is longer than allowed.",
            "more than " + std::to_string(request.maximumResponseBodyLength) + " bytes");
    } else if (exchange.fileFailed) {
        response.error = httpError(HttpErrorCode::FileFailed, "The download could not be written to a file.",
            std::strerror(errno));
    } else if (!result) {
        response.error = httpError(HttpErrorCode::TransferFailed, "The transfer ended without a result.");
    } else if (*result != CURLE_OK) {
        response.error = httpError(codeFor(*result), curl_easy_strerror(*result), errorText);
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return redirect;
}

bool isRedirect(int64_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool allowedByScheme(const HttpRequest& request, const HttpURL& url)
{
    return !request.httpsOnly || url.scheme == "https";
}

HttpResponse perform(const HttpRequest& request, HttpTransfer::State& state)
{
    HttpResponse response;
    for (const auto& [name, value] : request.headers) {
        LORVANE_ASSERT(!equalsIgnoringAsciiCase(name, "Content-Length"));
        if (!isSendableHeader(name, value)) {
            response.error = httpError(HttpErrorCode::InvalidRequest, "A header of the request cannot be sent.", name);
            return response;
        }
    }
    LORVANE_ASSERT(request.method == HttpMethod::Get || request.maximumRedirects == 0);

    initializeCurlOnce();
    auto url = std::make_unique<URLHandle>();
    auto parts = parseInto(*url, request.url);
    if (!parts || !allowedByScheme(request, *parts)) {
        response.error = httpError(HttpErrorCode::InvalidRequest, "The URL cannot be requested.", request.url);
        return response;
    }
    if (request.urlPolicy && !request.urlPolicy(*parts)) {
        response.error = httpError(HttpErrorCode::RefusedURL, "The URL is not allowed.", parts->host);
        return response;
    }

    Duration deadline = request.timeout;
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        response.url = parts->url;
        response.statusCode = 0;
        response.headers.clear();
        response.body.clear();
        response.bodyTruncated = false;
        Exchange exchange;
        exchange.request = &request;
        exchange.response = &response;
        Duration left = deadline - std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started);
        auto target = performHop(request, *url, std::max(left, Duration(std::chrono::milliseconds(1))), state, response, exchange);
        if (exchange.file >= 0) {
            bool closed = ::close(exchange.file) == 0;
            if (!response.error && !closed)
                response.error = httpError(HttpErrorCode::FileFailed, "The download could not be written to a file.");
            if (response.error)
                ::unlink(exchange.filePath.c_str());
            else
                response.downloadedFile = exchange.filePath;
        }
        if (response.error || request.maximumRedirects == 0 || !isRedirect(response.statusCode) || !target)
            break;
        if (response.redirectCount == request.maximumRedirects) {
            response.error = httpError(HttpErrorCode::TooManyRedirects, "The server redirected too often.",
                std::to_string(request.maximumRedirects) + " redirects followed");
            break;
        }
        auto next = std::make_unique<URLHandle>();
        auto nextParts = parseInto(*next, *target);
        if (!nextParts || !allowedByScheme(request, *nextParts)
            || (request.urlPolicy && !request.urlPolicy(*nextParts))) {
            response.refusedRedirect = *target;
            break;
        }
        url = std::move(next);
        parts = std::move(nextParts);
        ++response.redirectCount;
    }
    return response;
}

}

std::optional<std::string> HttpResponse::headerValue(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name))
            return value;
    }
    return std::nullopt;
}

// static
std::optional<HttpURL> HttpTransfer::parseURL(std::string_view text)
{
    initializeCurlOnce();
    URLHandle url;
    return parseInto(url, std::string(text));
}

HttpTransfer HttpTransfer::start(HttpRequest request, Completion completion)
{
    auto state = std::make_shared<State>();
    auto queue = ThreadQueue::create(kQueueLabel);
    // The task holds its queue, which is released from its own thread when
    // the task is done: the thread then ends.
    queue->async([queue, state, request = std::move(request), completion = std::move(completion)]() mutable {
        HttpResponse response = perform(request, *state);
        completion(response);
        completion = nullptr;
        queue.reset();
    });
    return HttpTransfer(std::move(state));
}

void HttpTransfer::cancel()
{
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    if (state_->multi)
        curl_multi_wakeup(state_->multi);
}

}
