#include "platform/net/ProxyHttp.h"

#include "platform/core/URL.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lorvane::proxy_http {

namespace {

constexpr size_t kReadSize = 64 * 1024;
// A chunk-size line or a trailer field longer than this ends the relay.
constexpr size_t kMaximumLine = 8 * 1024;

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

std::string lowercased(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The fields of the lines after the first; nullopt when a line is no field
// (or folds onto the one before, which HTTP/1.1 no longer allows).
std::optional<HeaderFields> parseFields(std::string_view text, size_t position)
{
    HeaderFields fields;
    while (position < text.size()) {
        const size_t lineEnd = text.find("\r\n", position);
        if (lineEnd == std::string_view::npos || lineEnd == position)
            break;
        const std::string_view line = text.substr(position, lineEnd - position);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
            return std::nullopt;
        fields.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        position = lineEnd + 2;
    }
    return fields;
}

// Whether the comma-separated list `value` holds `token` (ASCII case ignored).
bool listHolds(std::string_view value, std::string_view token)
{
    size_t start = 0;
    while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        if (equalsIgnoringAsciiCase(trimmed(value.substr(start, comma - start)), token))
            return true;
        start = comma + 1;
    }
    return false;
}

// The Content-Length of the fields: nullopt when there is none, a failed
// optional inside when one is no number or two differ.
std::optional<std::optional<uint64_t>> contentLength(const HeaderFields& headers)
{
    std::optional<uint64_t> found;
    bool present = false;
    for (const auto& [name, value] : headers) {
        if (!equalsIgnoringAsciiCase(name, "Content-Length"))
            continue;
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18)
            return std::optional<uint64_t>();
        const uint64_t length = std::strtoull(value.c_str(), nullptr, 10);
        if (present && found != length)
            return std::optional<uint64_t>();
        present = true;
        found = length;
    }
    if (!present)
        return std::nullopt;
    return found;
}

bool isChunked(const HeaderFields& headers)
{
    for (const auto& [name, value] : headers) {
        if (equalsIgnoringAsciiCase(name, "Transfer-Encoding") && lowercased(value).find("chunked") != std::string::npos)
            return true;
    }
    return false;
}

bool isWebScheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// Removes the dot segments of `path` (RFC 3986 5.2.4), "%2e" counting as ".".
std::string withoutDotSegments(std::string_view path)
{
    auto isDot = [](std::string_view segment) { return segment == "." || equalsIgnoringAsciiCase(segment, "%2e"); };
    auto isDotDot = [](std::string_view segment) {
        return segment == ".." || equalsIgnoringAsciiCase(segment, ".%2e") || equalsIgnoringAsciiCase(segment, "%2e.")
            || equalsIgnoringAsciiCase(segment, "%2e%2e");
    };
    std::vector<std::string_view> kept;
    size_t start = 1;
    bool endsAsFolder = false;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        const bool last = slash == path.size();
        endsAsFolder = false;
        if (isDotDot(segment)) {
            if (!kept.empty())
                kept.pop_back();
            endsAsFolder = last;
        } else if (isDot(segment)) {
            endsAsFolder = last;
        } else {
            kept.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    for (std::string_view segment : kept)
        out.append("/").append(segment);
    if (endsAsFolder || out.empty())
        out += "/";
    return out;
}

}

bool waitFor(int descriptor, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd wait { descriptor, events, 0 };
        const int ready = ::poll(&wait, 1, millisecondsUntil(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool sendAll(int descriptor, std::string_view bytes, Clock::time_point deadline)
{
    const char* next = bytes.data();
    size_t length = bytes.size();
    while (length > 0) {
        const ssize_t sent = ::send(descriptor, next, length, MSG_NOSIGNAL);
        if (sent > 0) {
            next += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(descriptor, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

std::optional<RequestHead> parseRequestHead(std::string_view text)
{
    const size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view requestLine = text.substr(0, lineEnd);
    const size_t first = requestLine.find(' ');
    const size_t second = first == std::string_view::npos ? first : requestLine.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos || first == 0)
        return std::nullopt;
    RequestHead head;
    head.method = std::string(requestLine.substr(0, first));
    head.target = std::string(requestLine.substr(first + 1, second - first - 1));
    head.version = std::string(requestLine.substr(second + 1));
    if (head.target.empty() || !head.version.starts_with("HTTP/1."))
        return std::nullopt;
    std::optional<HeaderFields> fields = parseFields(text, lineEnd + 2);
    if (!fields)
        return std::nullopt;
    head.headers = std::move(*fields);
    return head;
}

std::optional<ResponseHead> parseResponseHead(std::string_view text)
{
    const size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    ResponseHead head;
    head.statusLine = std::string(text.substr(0, lineEnd));
    // "HTTP/1.x NNN reason"
    if (!head.statusLine.starts_with("HTTP/1.") || head.statusLine.size() < 12 || head.statusLine[8] != ' '
        || (head.statusLine.size() > 12 && head.statusLine[12] != ' '))
        return std::nullopt;
    const std::string code = head.statusLine.substr(9, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    head.statusCode = std::atoi(code.c_str());
    std::optional<HeaderFields> fields = parseFields(text, lineEnd + 2);
    if (!fields)
        return std::nullopt;
    head.headers = std::move(*fields);
    return head;
}

std::optional<BodyFraming> requestBodyFraming(const HeaderFields& headers)
{
    if (isChunked(headers))
        return BodyFraming { BodyFraming::Kind::Chunked, 0 };
    const std::optional<std::optional<uint64_t>> length = contentLength(headers);
    if (!length)
        return BodyFraming {};
    if (!*length)
        return std::nullopt;
    return **length == 0 ? BodyFraming {} : BodyFraming { BodyFraming::Kind::Length, **length };
}

std::optional<BodyFraming> responseBodyFraming(const ResponseHead& head, bool answersHeadRequest)
{
    if (answersHeadRequest || head.statusCode < 200 || head.statusCode == 204 || head.statusCode == 304)
        return BodyFraming {};
    if (isChunked(head.headers))
        return BodyFraming { BodyFraming::Kind::Chunked, 0 };
    const std::optional<std::optional<uint64_t>> length = contentLength(head.headers);
    if (!length)
        return BodyFraming { BodyFraming::Kind::UntilClose, 0 };
    if (!*length)
        return std::nullopt;
    return **length == 0 ? BodyFraming {} : BodyFraming { BodyFraming::Kind::Length, **length };
}

bool isConnectionField(std::string_view name, const HeaderFields& headers)
{
    static constexpr std::string_view kNames[] = { "connection", "proxy-connection", "keep-alive",
        "proxy-authorization", "te", "trailer", "upgrade" };
    for (std::string_view own : kNames) {
        if (equalsIgnoringAsciiCase(name, own))
            return true;
    }
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringAsciiCase(field, "Connection") && listHolds(value, name)
            && !equalsIgnoringAsciiCase(name, "Content-Length") && !equalsIgnoringAsciiCase(name, "Transfer-Encoding"))
            return true;
    }
    return false;
}

std::optional<std::string> redirectTarget(std::string_view requestURL, std::string_view location)
{
    // The request's URL: scheme "://" authority, then path and query.
    const size_t schemeEnd = requestURL.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    const std::string scheme = lowercased(requestURL.substr(0, schemeEnd));
    const size_t authorityStart = schemeEnd + 3;
    const size_t authorityEnd = std::min(requestURL.find_first_of("/?#", authorityStart), requestURL.size());
    const std::string origin = scheme + "://" + std::string(requestURL.substr(authorityStart, authorityEnd - authorityStart));
    std::string_view basePathAndQuery = requestURL.substr(authorityEnd);
    basePathAndQuery = basePathAndQuery.substr(0, basePathAndQuery.find('#'));
    const std::string_view basePath = basePathAndQuery.substr(0, basePathAndQuery.find('?'));

    // As the engine reads a URL: blanks and controls around it dropped, tabs
    // and line breaks inside dropped.
    size_t first = 0;
    size_t last = location.size();
    while (first < last && static_cast<unsigned char>(location[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(location[last - 1]) <= 0x20)
        --last;
    std::string reference;
    for (char c : location.substr(first, last - first)) {
        if (c != '\t' && c != '\n' && c != '\r')
            reference += c;
    }
    reference = reference.substr(0, reference.find('#'));

    // A scheme of its own.
    std::optional<std::string> otherScheme;
    const size_t colon = reference.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(reference[0]))
        && reference.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") >= colon) {
        const std::string named = lowercased(std::string_view(reference).substr(0, colon));
        if (!isWebScheme(named))
            return URL::parse(reference) ? std::optional<std::string>(reference) : std::nullopt;
        reference = reference.substr(colon + 1);
        if (named != scheme)
            otherScheme = named;
    }
    // The web's schemes read "\" as "/" (before the query).
    const size_t queryStart = std::min(reference.find('?'), reference.size());
    std::replace(reference.begin(), reference.begin() + static_cast<long>(queryStart), '\\', '/');

    std::string resolved;
    if (otherScheme || reference.starts_with("//")) {
        // Another authority: every slash before it is ignored.
        const size_t authority = reference.find_first_not_of('/');
        const std::string rest = authority == std::string::npos ? std::string() : reference.substr(authority);
        const size_t end = std::min(rest.find_first_of("/?"), rest.size());
        if (end == 0)
            return std::nullopt;
        const std::string path = rest.substr(end);
        resolved = otherScheme.value_or(scheme) + "://" + rest.substr(0, end)
            + (path.starts_with("/") ? path : "/" + path);
    } else if (reference.starts_with("/")) {
        resolved = origin + reference;
    } else if (reference.empty()) {
        resolved = origin + std::string(basePathAndQuery);
    } else if (reference.starts_with("?")) {
        resolved = origin + std::string(basePath) + reference;
    } else {
        const size_t folderEnd = basePath.rfind('/');
        resolved = origin + (folderEnd == std::string_view::npos ? "/" : std::string(basePath.substr(0, folderEnd + 1)))
            + reference;
    }
    // The path without its dot segments.
    const size_t pathStart = std::min(resolved.find_first_of("/?", resolved.find("://") + 3), resolved.size());
    const size_t pathEnd = std::min(resolved.find('?', pathStart), resolved.size());
    resolved = resolved.substr(0, pathStart)
        + withoutDotSegments(std::string_view(resolved).substr(pathStart, pathEnd - pathStart)) + resolved.substr(pathEnd);
    if (!URL::parse(resolved))
        return std::nullopt;
    return resolved;
}

PlainStream::Read PlainStream::fill(std::optional<Clock::time_point> deadline, int watched)
{
    for (;;) {
        pollfd waits[2] = { { descriptor_, POLLIN, 0 }, { watched, POLLRDHUP, 0 } };
        const int timeout = deadline ? millisecondsUntil(*deadline) : -1;
        const int ready = ::poll(waits, watched >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Read::Failed;
        if (watched >= 0 && (waits[1].revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return Read::Failed;
        if (!waits[0].revents)
            continue;
        const size_t had = buffered_.size();
        buffered_.resize(had + kReadSize);
        const ssize_t received = ::recv(descriptor_, buffered_.data() + had, kReadSize, 0);
        buffered_.resize(had + (received > 0 ? static_cast<size_t>(received) : 0));
        if (received > 0) {
            // Acknowledge at once: a peer that writes in pieces otherwise
            // waits for the delayed acknowledgement of each.
            const int one = 1;
            ::setsockopt(descriptor_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
            return Read::Data;
        }
        if (received == 0)
            return Read::Closed;
        if (errno != EAGAIN && errno != EINTR)
            return Read::Failed;
    }
}

std::optional<std::string> PlainStream::readHead(size_t maximum, std::optional<Clock::time_point> deadline, int watched)
{
    for (;;) {
        const std::string_view view(reinterpret_cast<const char*>(buffered_.data()), buffered_.size());
        const size_t end = view.find("\r\n\r\n");
        if (end != std::string_view::npos && end + 4 <= maximum) {
            std::string head(view.substr(0, end + 4));
            buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<long>(end + 4));
            return head;
        }
        if (buffered_.size() > maximum || fill(deadline, watched) != Read::Data)
            return std::nullopt;
    }
}

bool PlainStream::forward(int destination, size_t length, const Waits& waits)
{
    if (destination >= 0) {
        const std::string_view bytes(reinterpret_cast<const char*>(buffered_.data()), length);
        if (!sendAll(destination, bytes, Clock::now() + waits.write))
            return false;
    }
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<long>(length));
    return true;
}

std::optional<std::string> PlainStream::takeLine(size_t maximum, const Waits& waits)
{
    for (;;) {
        const std::string_view view(reinterpret_cast<const char*>(buffered_.data()), buffered_.size());
        const size_t end = view.find("\r\n");
        if (end != std::string_view::npos && end + 2 <= maximum)
            return std::string(view.substr(0, end + 2));
        if (buffered_.size() > maximum)
            return std::nullopt;
        const std::optional<Clock::time_point> deadline
            = waits.read ? std::optional<Clock::time_point>(Clock::now() + *waits.read) : std::nullopt;
        if (fill(deadline, waits.watched) != Read::Data)
            return std::nullopt;
    }
}

bool PlainStream::relayChunked(int destination, const Waits& waits)
{
    for (;;) {
        const std::optional<std::string> sizeLine = takeLine(kMaximumLine, waits);
        if (!sizeLine)
            return false;
        const size_t digits = std::min(sizeLine->find_first_not_of("0123456789abcdefABCDEF"), sizeLine->size());
        if (digits == 0 || digits > 15)
            return false;
        const uint64_t size = std::strtoull(sizeLine->substr(0, digits).c_str(), nullptr, 16);
        if (!forward(destination, sizeLine->size(), waits))
            return false;
        if (size == 0) {
            // The trailer section, up to its empty line.
            for (;;) {
                const std::optional<std::string> line = takeLine(kMaximumLine, waits);
                if (!line || !forward(destination, line->size(), waits))
                    return false;
                if (*line == "\r\n")
                    return true;
            }
        }
        if (!relayBody({ BodyFraming::Kind::Length, size }, destination, waits))
            return false;
        const std::optional<std::string> end = takeLine(2, waits);
        if (end != "\r\n" || !forward(destination, 2, waits))
            return false;
    }
}

bool PlainStream::relayBody(const BodyFraming& framing, int destination, const Waits& waits)
{
    using Kind = BodyFraming::Kind;
    if (framing.kind == Kind::Chunked)
        return relayChunked(destination, waits);
    uint64_t left = framing.kind == Kind::Length ? framing.length : 0;
    for (;;) {
        const size_t available = framing.kind == Kind::UntilClose
            ? buffered_.size()
            : static_cast<size_t>(std::min<uint64_t>(left, buffered_.size()));
        if (available > 0 && !forward(destination, available, waits))
            return false;
        left -= framing.kind == Kind::UntilClose ? 0 : available;
        if (framing.kind == Kind::None || (framing.kind == Kind::Length && left == 0))
            return true;
        const std::optional<Clock::time_point> deadline
            = waits.read ? std::optional<Clock::time_point>(Clock::now() + *waits.read) : std::nullopt;
        const Read read = fill(deadline, waits.watched);
        if (read == Read::Closed)
            return framing.kind == Kind::UntilClose;
        if (read == Read::Failed)
            return false;
    }
}

}
