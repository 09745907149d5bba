#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lorvane {

// The server side of the WebSocket opening handshake, as pure functions over
// the bytes a client has sent so far: no sockets, no state.
//
// Only the "Sec-WebSocket-Key" field of the request is read; the request line,
// the other fields (Host, Upgrade, Connection, Origin, Sec-WebSocket-Version,
// -Protocol, -Extensions) are not examined, and the reply names no subprotocol
// and no extension, so a client that offers compression goes on without it.
class QVTWebSocketHandshake {
public:
    // A request head without its terminator may grow to this many bytes; one
    // that is longer once a read has been added drops the client.
    static constexpr size_t kMaximumRequestHeadLength = 16384;

    struct Result {
        enum class Status {
            Incomplete, // no CR LF CR LF yet: wait for more bytes
            TooLong,    // no terminator within kMaximumRequestHeadLength bytes
            MissingKey, // a complete head without a usable Sec-WebSocket-Key
            Complete,   // `response` is the 101 reply to send
        };
        Status status = Status::Incomplete;
        // Bytes of the request head, its terminator included (MissingKey and
        // Complete): the caller removes them; what follows are frames.
        size_t headLength = 0;
        std::string response;
    };

    // Looks at the bytes received so far. The head is decoded as UTF-8; a head
    // that is not valid UTF-8 counts as having no key.
    static Result processRequest(std::span<const uint8_t> received);

    // The value of the first line "name: value" of `header` (lines split at
    // CR LF) whose name equals `field` regardless of ASCII case, both trimmed
    // of white space; nullopt when no line matches.
    // e.g. ("sec-websocket-key", "GET / HTTP/1.1\r\nSec-WebSocket-Key:  abc \r\n") => "abc"
    static std::optional<std::string> valueForHeaderField(std::string_view field, std::string_view header);

    // Base64 of the SHA-1 of the key followed by the protocol's GUID.
    // e.g. "dGhlIHNhbXBsZSBub25jZQ==" => "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
    static std::string acceptTokenForKey(std::string_view key);
};

}
