#pragma once

#include "platform/core/Data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lorvane {

// Reads the frames a WebSocket client sends, from the bytes that follow the
// opening handshake, and turns them into messages and control frames. Pure:
// no sockets, no logging; the server acts on the events.
//
// Rules enforced (each breach ends in one Violation event, after which the
// parser reports nothing more):
// - a frame's payload may be at most kMaximumPayloadLength bytes; the length
//   is judged from the header, before the payload arrives;
// - every client frame is masked (judged after the length);
// - control frames (close, ping, pong and the reserved opcodes 11-15) carry at
//   most 125 bytes and are never fragmented;
// - a fragmented message (a text or binary frame with FIN clear, then
//   continuation frames up to one with FIN set) is reassembled, within the
//   same kMaximumPayloadLength in total, and reported once, whole; a new text
//   or binary frame before it has ended is a breach.
// Ignored without an event: the reserved bits, the reserved data opcodes 3-7
// and 11-15, and a continuation frame outside a fragmented message. Pongs are
// reported; their handling is the caller's.
//
// Threads: not thread-safe; one owner at a time.
class QVTWebSocketFrameParser {
public:
    static constexpr uint64_t kMaximumPayloadLength = 1048576;
    // The largest payload of a control frame.
    static constexpr uint64_t kMaximumControlPayloadLength = 125;

    enum class Violation {
        FrameTooLong,         // `length`: the frame's payload length
        Unmasked,
        BadControlFrame,      // longer than 125 bytes or fragmented
        MessageTooLong,       // `length`: the reassembled length it would reach
        MessageInsideMessage, // a text or binary frame inside a fragmented message
    };

    struct Event {
        enum class Kind { Text, Binary, Close, Ping, Pong, Violation };
        Kind kind = Kind::Violation;
        // Unmasked: the whole message (Text, Binary) or the frame's payload
        // (Close, Ping, Pong).
        Data payload;
        Violation violation = Violation::FrameTooLong; // Kind::Violation only
        uint64_t length = 0;                           // FrameTooLong, MessageTooLong
    };

    void append(std::span<const uint8_t> bytes);
    // The next event the received bytes complete, or nullopt when more bytes
    // are needed (or after a violation).
    std::optional<Event> nextEvent();

    // Bytes received and not yet consumed, plus those of a message being
    // reassembled: what the parser holds.
    size_t heldLength() const { return buffer_.size() - offset_ + assembled_.size(); }

private:
    Event fail(Violation violation, uint64_t length = 0);
    void consume(size_t length);

    Data buffer_;
    size_t offset_ = 0; // consumed bytes at the front of buffer_
    bool failed_ = false;
    // A fragmented message in progress.
    bool assembling_ = false;
    Event::Kind assembledKind_ = Event::Kind::Text;
    Data assembled_;
};

}
