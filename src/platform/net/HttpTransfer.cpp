#include "platform/net/HttpTransfer.h"

#include "platform/core/Assert.h"
#include "platform/runtime/ThreadQueue.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/socket.h>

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

void initializeCurlOnce()
{
    // Before 7.84 curl_global_init is not thread-safe; once per process.
    static std::once_flag once;
    std::call_once(once, [] { LORVANE_ASSERT(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK); });
}

Error httpError(HttpErrorCode code, std::string description, std::string reason = {})
{
    return Error::make(std::string(kHttpErrorDomain), static_cast<int64_t>(code), std::move(description),
        std::move(reason));
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A header line curl can send as it stands: a token name, a value without
// line breaks or NUL.
bool isSendableHeader(const std::string& name, const std::string& value)
{
    if (name.empty())
        return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == ':')
            return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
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

// What curl reads the PUT body from and writes the reply into.
struct Exchange {
    const Data* body = nullptr;
    size_t sent = 0;
    HttpResponse* response = nullptr;
    size_t maximumResponseBodyLength = 0;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    size_t length = std::min(size * count, exchange.body->size() - exchange.sent);
    if (length > 0)
        std::memcpy(buffer, exchange.body->data() + exchange.sent, length);
    exchange.sent += length;
    return length;
}

// Lets curl send the body again (a connection that died before the reply).
int seekBody(void* user, curl_off_t offset, int origin)
{
    auto& exchange = *static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > exchange.body->size())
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

size_t writeReply(char* bytes, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    size_t length = size * count;
    Data& body = exchange.response->body;
    size_t room = exchange.maximumResponseBodyLength - std::min(body.size(), exchange.maximumResponseBodyLength);
    size_t kept = std::min(length, room);
    body.insert(body.end(), bytes, bytes + kept);
    if (kept < length)
        exchange.response->bodyTruncated = true;
    // The rest is read and dropped: the status still counts.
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

    initializeCurlOnce();
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    LORVANE_ASSERT(easy && multi);

    Exchange exchange { &request.body, 0, &response, request.maximumResponseBodyLength };
    char errorText[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    bool headersMade = true;
    for (const auto& [name, value] : request.headers)
        headersMade = headersMade && headers.append(name + ": " + value);
    // curl's own "Expect: 100-continue" would hold the body back for a round trip.
    headersMade = headersMade && headers.append("Expect:");
    LORVANE_ASSERT(headersMade);

    auto milliseconds = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count());
    setOption(easy, CURLOPT_URL, request.url.c_str());
    setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(easy, CURLOPT_PATH_AS_IS, 1L);
    setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(easy, CURLOPT_NOSIGNAL, 1L);
    setOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
    setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(milliseconds));
    setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(easy, CURLOPT_FORBID_REUSE, 1L);
    if (request.caFile) {
        setOption(easy, CURLOPT_CAINFO, request.caFile->c_str());
        // Only the given anchors: no folder of system certificates beside them.
        setOption(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeReply) == CURLE_OK);
    LORVANE_ASSERT(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK);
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
    if (cancelled) {
        response.error = httpError(HttpErrorCode::Cancelled, "The transfer was cancelled.");
    } else if (!result) {
        response.error = httpError(HttpErrorCode::TransferFailed, "The transfer ended without a result.");
    } else if (*result != CURLE_OK) {
        response.error = httpError(codeFor(*result), curl_easy_strerror(*result), errorText);
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return response;
}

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
