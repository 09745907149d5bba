#include "monitoring/QVTWebSocketFrameParser.h"

namespace lorvane {

namespace {

constexpr uint8_t kOpcodeContinuation = 0;
constexpr uint8_t kOpcodeText = 1;
constexpr uint8_t kOpcodeBinary = 2;
constexpr uint8_t kOpcodeClose = 8;
constexpr uint8_t kOpcodePing = 9;
constexpr uint8_t kOpcodePong = 10;
constexpr size_t kMaskLength = 4;
// Consumed bytes are dropped from the front of the buffer once they are this
// many and at least half of it, so that the buffer does not grow with traffic.
constexpr size_t kCompactionThreshold = 65536;

uint64_t readBigEndian(const uint8_t* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

}

void QVTWebSocketFrameParser::append(std::span<const uint8_t> bytes)
{
    if (failed_)
        return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

QVTWebSocketFrameParser::Event QVTWebSocketFrameParser::fail(Violation violation, uint64_t length)
{
    failed_ = true;
    buffer_ = Data();
    offset_ = 0;
    assembled_ = Data();
    Event event;
    event.kind = Event::Kind::Violation;
    event.violation = violation;
    event.length = length;
    return event;
}

void QVTWebSocketFrameParser::consume(size_t length)
{
    offset_ += length;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ >= kCompactionThreshold && offset_ * 2 >= buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(offset_));
        offset_ = 0;
    }
}

std::optional<QVTWebSocketFrameParser::Event> QVTWebSocketFrameParser::nextEvent()
{
    while (!failed_) {
        const uint8_t* bytes = buffer_.data() + offset_;
        size_t available = buffer_.size() - offset_;
        if (available < 2)
            return std::nullopt;
        bool final = bytes[0] & 0x80;
        uint8_t opcode = bytes[0] & 0x0f;
        bool masked = bytes[1] & 0x80;
        uint8_t lengthCode = bytes[1] & 0x7f;

        size_t headerLength = 2;
        uint64_t length = lengthCode;
        if (lengthCode == 126) {
            if (available < 4)
                return std::nullopt;
            length = readBigEndian(bytes + 2, 2);
            headerLength = 4;
        } else if (lengthCode == 127) {
            if (available < 10)
                return std::nullopt;
            length = readBigEndian(bytes + 2, 8);
            headerLength = 10;
        }
        if (length > kMaximumPayloadLength)
            return fail(Violation::FrameTooLong, length);
        if (!masked)
            return fail(Violation::Unmasked);
        bool control = opcode >= kOpcodeClose;
        if (control && (!final || length > kMaximumControlPayloadLength))
            return fail(Violation::BadControlFrame);
        bool startsMessage = opcode == kOpcodeText || opcode == kOpcodeBinary;
        if (startsMessage && assembling_)
            return fail(Violation::MessageInsideMessage);
        if (opcode == kOpcodeContinuation && assembling_ && assembled_.size() + length > kMaximumPayloadLength)
            return fail(Violation::MessageTooLong, assembled_.size() + length);

        size_t frameLength = headerLength + kMaskLength + static_cast<size_t>(length);
        if (available < frameLength)
            return std::nullopt;
        const uint8_t* key = bytes + headerLength;
        const uint8_t* maskedPayload = key + kMaskLength;
        Data payload(maskedPayload, maskedPayload + length);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] ^= key[i % kMaskLength];
        consume(frameLength);

        Event event;
        event.payload = std::move(payload);
        switch (opcode) {
        case kOpcodeText:
        case kOpcodeBinary:
            event.kind = opcode == kOpcodeText ? Event::Kind::Text : Event::Kind::Binary;
            if (final)
                return event;
            assembling_ = true;
            assembledKind_ = event.kind;
            assembled_ = std::move(event.payload);
            continue;
        case kOpcodeContinuation:
            if (!assembling_)
                continue;
            assembled_.insert(assembled_.end(), event.payload.begin(), event.payload.end());
            if (!final)
                continue;
            assembling_ = false;
            event.kind = assembledKind_;
            event.payload = std::move(assembled_);
            assembled_ = Data();
            return event;
        case kOpcodeClose:
            event.kind = Event::Kind::Close;
            return event;
        case kOpcodePing:
            event.kind = Event::Kind::Ping;
            return event;
        case kOpcodePong:
            event.kind = Event::Kind::Pong;
            return event;
        default:
            continue;
        }
    }
    return std::nullopt;
}

}
