#pragma once

// Internal to platform/net: HTTP/1.1 messages as the loopback proxy
// (InterceptingProxy) reads and relays them on plain sockets.

#include "platform/core/Data.h"
#include "platform/net/URLLoading.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::proxy_http {

using Clock = std::chrono::steady_clock;

// Waits until `descriptor` has one of `events`; false when the deadline
// passed first or the wait failed.
bool waitFor(int descriptor, short events, Clock::time_point deadline);
// Sends everything to a non-blocking socket, without SIGPIPE.
bool sendAll(int descriptor, std::string_view bytes, Clock::time_point deadline);

// A request head ("METHOD target HTTP/1.x" and the header fields).
struct RequestHead {
    std::string method;
    std::string target;
    std::string version;
    HeaderFields headers;
};
// nullopt when `text` (through its empty line) is no request head.
std::optional<RequestHead> parseRequestHead(std::string_view text);

// A response head: the status line as the server wrote it, its code, the fields.
struct ResponseHead {
    std::string statusLine;
    int statusCode = 0;
    HeaderFields headers;
};
std::optional<ResponseHead> parseResponseHead(std::string_view text);

// How a message's body ends.
struct BodyFraming {
    enum class Kind { None, Length, Chunked, UntilClose };
    Kind kind = Kind::None;
    uint64_t length = 0;
};
// A request's body: chunked (whatever a Content-Length says), a
// Content-Length, or none. nullopt for a length that is no number or two
// lengths that differ: such a request cannot be framed safely.
std::optional<BodyFraming> requestBodyFraming(const HeaderFields& headers);
// A response's body by RFC 9112 6.3; nullopt as for a request.
std::optional<BodyFraming> responseBodyFraming(const ResponseHead& head, bool answersHeadRequest);

// Whether a field is the connection's own, never passed on: Connection,
// Proxy-Connection, Keep-Alive, Proxy-Authorization, TE, Trailer, Upgrade,
// and the fields the message's Connection field names.
bool isConnectionField(std::string_view name, const HeaderFields& headers);

// The absolute URL a redirect leads to: `location` resolved against the URL
// of the request it answers, as a browser engine reads it (blanks and
// controls around it dropped, tabs and line breaks inside dropped, "\" as
// "/" for the web's schemes, dot segments removed). nullopt when it cannot
// be read.
// e.g. ("http://a.test/x/y", "../z?q") => "http://a.test/z?q"
//      ("http://a.test/x", "/\\b.test/") => "http://b.test/"
std::optional<std::string> redirectTarget(std::string_view requestURL, std::string_view location);

// A non-blocking socket and the bytes read from it that are not used yet.
// One thread at a time.
class PlainStream {
public:
    enum class Read { Data, Closed, Failed };

    explicit PlainStream(int descriptor)
        : descriptor_(descriptor)
    {
    }

    int descriptor() const { return descriptor_; }
    Data& buffered() { return buffered_; }

    // Appends what the socket has, waiting until `deadline` (none: no limit)
    // while `watched` (-1: none) has not hung up: Closed when the peer has
    // closed, Failed on an error, at the deadline or when `watched` hung up.
    Read fill(std::optional<Clock::time_point> deadline, int watched = -1);
    // Takes a head (through its empty line) from the bytes; nullopt when the
    // socket closed, failed or timed out first, or the head is longer than
    // `maximum`.
    std::optional<std::string> readHead(size_t maximum, std::optional<Clock::time_point> deadline, int watched = -1);

    // How long a body's relay may wait: for each read (none: as long as it
    // takes) while `watched` has not hung up, and for each write.
    struct Waits {
        std::optional<Clock::duration> read;
        int watched = -1;
        Clock::duration write = std::chrono::seconds(30);
    };
    // Moves the body framed by `framing` from this stream to `destination`
    // (-1: drops it) as it arrives, framing bytes included; the bytes after
    // it stay buffered. False when either side failed.
    bool relayBody(const BodyFraming& framing, int destination, const Waits& waits);

private:
    bool forward(int destination, size_t length, const Waits& waits);
    std::optional<std::string> takeLine(size_t maximum, const Waits& waits);
    bool relayChunked(int destination, const Waits& waits);

    int descriptor_;
    Data buffered_;
};

}
