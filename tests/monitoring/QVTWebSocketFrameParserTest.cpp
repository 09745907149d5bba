#include "monitoring/QVTWebSocketFrameParser.h"

#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvane {
namespace {

using testing_support::Bytes;
using testing_support::ClientFrame;
using testing_support::clientFrame;
using testing_support::concat;
using Kind = QVTWebSocketFrameParser::Event::Kind;
using Violation = QVTWebSocketFrameParser::Violation;

constexpr uint64_t kLimit = QVTWebSocketFrameParser::kMaximumPayloadLength;

Bytes filled(size_t length, uint8_t seed = 0)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// What the parser reported, in a form tests can compare.
struct Seen {
    Kind kind;
    Bytes payload;
    Violation violation = Violation::FrameTooLong;
    uint64_t length = 0;

    bool operator==(const Seen& other) const
    {
        return kind == other.kind && payload == other.payload
            && (kind != Kind::Violation || (violation == other.violation && length == other.length));
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "{kind " << static_cast<int>(seen.kind) << ", " << seen.payload.size() << " bytes, violation "
               << static_cast<int>(seen.violation) << ", length " << seen.length << "}";
}

Seen message(Kind kind, Bytes payload) { return { kind, std::move(payload) }; }
Seen violation(Violation violation, uint64_t length = 0) { return { Kind::Violation, {}, violation, length }; }

// Feeds `input` in pieces of `chunk` bytes (0: all at once), collecting events
// after every piece.
std::vector<Seen> parse(const Bytes& input, size_t chunk)
{
    QVTWebSocketFrameParser parser;
    std::vector<Seen> seen;
    size_t step = chunk == 0 ? input.size() : chunk;
    for (size_t offset = 0; offset < input.size(); offset += step) {
        size_t length = std::min(step, input.size() - offset);
        parser.append({ input.data() + offset, length });
        while (auto event = parser.nextEvent())
            seen.push_back({ event->kind, event->payload, event->violation, event->length });
    }
    return seen;
}

struct Case {
    const char* name;
    Bytes input;
    std::vector<Seen> expected;
};

std::vector<Case> cases()
{
    ClientFrame unmasked = clientFrame(1, filled(10));
    unmasked.masked = false;
    ClientFrame unmaskedTooLong = clientFrame(1, {});
    unmaskedTooLong.masked = false;
    ClientFrame reservedBits = clientFrame(1, filled(5));
    reservedBits.reserved = 0x70;
    ClientFrame forced64 = clientFrame(1, filled(3));
    forced64.lengthForm = 127;
    Bytes incomplete = clientFrame(1, filled(300)).encode();
    incomplete.pop_back();

    return {
        { "empty text", clientFrame(1, {}).encode(), { message(Kind::Text, {}) } },
        { "text of 125 bytes", clientFrame(1, filled(125)).encode(), { message(Kind::Text, filled(125)) } },
        { "text of 126 bytes (16-bit length)", clientFrame(1, filled(126)).encode(), { message(Kind::Text, filled(126)) } },
        { "text of 65535 bytes", clientFrame(1, filled(65535)).encode(), { message(Kind::Text, filled(65535)) } },
        { "text of 65536 bytes (64-bit length)", clientFrame(1, filled(65536)).encode(), { message(Kind::Text, filled(65536)) } },
        { "a short length in the 64-bit form", forced64.encode(), { message(Kind::Text, filled(3)) } },
        { "binary", clientFrame(2, filled(9)).encode(), { message(Kind::Binary, filled(9)) } },
        { "two frames back to back", concat({ clientFrame(1, filled(3)).encode(), clientFrame(9, filled(4)).encode() }),
            { message(Kind::Text, filled(3)), message(Kind::Ping, filled(4)) } },
        { "close, ping and pong", concat({ clientFrame(10, filled(2)).encode(), clientFrame(8, {}).encode() }),
            { message(Kind::Pong, filled(2)), message(Kind::Close, {}) } },
        { "reserved bits are ignored", reservedBits.encode(), { message(Kind::Text, filled(5)) } },
        { "reserved opcodes are skipped",
            concat({ clientFrame(3, filled(4)).encode(), clientFrame(11, filled(4)).encode(), clientFrame(1, filled(1)).encode() }),
            { message(Kind::Text, filled(1)) } },
        { "a stray continuation is skipped", concat({ clientFrame(0, filled(4)).encode(), clientFrame(1, filled(1)).encode() }),
            { message(Kind::Text, filled(1)) } },
        { "fragments are reassembled",
            concat({ clientFrame(1, filled(3, 0), false).encode(), clientFrame(0, filled(4, 21), false).encode(),
                clientFrame(0, filled(2, 49)).encode() }),
            { message(Kind::Text, concat({ filled(3, 0), filled(4, 21), filled(2, 49) })) } },
        { "a ping between fragments comes first",
            concat({ clientFrame(1, filled(3), false).encode(), clientFrame(9, filled(1)).encode(), clientFrame(0, filled(2)).encode() }),
            { message(Kind::Ping, filled(1)), message(Kind::Text, concat({ filled(3), filled(2) })) } },
        { "fragmented binary", concat({ clientFrame(2, filled(3), false).encode(), clientFrame(0, filled(2)).encode() }),
            { message(Kind::Binary, concat({ filled(3), filled(2) })) } },
        { "a frame of exactly the limit", clientFrame(1, filled(kLimit)).encode(), { message(Kind::Text, filled(kLimit)) } },
        { "a message of exactly the limit",
            concat({ clientFrame(1, filled(kLimit - 10), false).encode(), clientFrame(0, filled(10)).encode() }),
            { message(Kind::Text, concat({ filled(kLimit - 10), filled(10) })) } },
        { "a frame over the limit is refused from its header", clientFrame(1, {}).encodeWithLength(kLimit + 1),
            { violation(Violation::FrameTooLong, kLimit + 1) } },
        { "a 16-bit length cannot pass the limit", clientFrame(1, filled(65535)).encode(), { message(Kind::Text, filled(65535)) } },
        { "the largest 64-bit length", clientFrame(1, {}).encodeWithLength(UINT64_MAX),
            { violation(Violation::FrameTooLong, UINT64_MAX) } },
        { "unmasked", unmasked.encode(), { violation(Violation::Unmasked) } },
        { "the length is judged before the mask", unmaskedTooLong.encodeWithLength(kLimit + 1),
            { violation(Violation::FrameTooLong, kLimit + 1) } },
        { "a ping over 125 bytes", clientFrame(9, filled(126)).encode(), { violation(Violation::BadControlFrame) } },
        { "a fragmented ping", clientFrame(9, filled(3), false).encode(), { violation(Violation::BadControlFrame) } },
        { "a close over 125 bytes", clientFrame(8, filled(200)).encode(), { violation(Violation::BadControlFrame) } },
        { "a message over the limit in fragments",
            concat({ clientFrame(1, filled(kLimit), false).encode(), clientFrame(0, {}).encodeWithLength(1) }),
            { violation(Violation::MessageTooLong, kLimit + 1) } },
        { "a text inside a fragmented message",
            concat({ clientFrame(1, filled(3), false).encode(), clientFrame(1, filled(3)).encode() }),
            { violation(Violation::MessageInsideMessage) } },
        { "nothing after a violation",
            concat({ unmasked.encode(), clientFrame(1, filled(3)).encode() }), { violation(Violation::Unmasked) } },
        { "events before a violation stay",
            concat({ clientFrame(1, filled(3)).encode(), unmasked.encode() }),
            { message(Kind::Text, filled(3)), violation(Violation::Unmasked) } },
        { "an incomplete frame waits", incomplete, {} },
    };
}

TEST(QVTWebSocketFrameParserTest, WholeAndInPieces)
{
    for (const auto& c : cases()) {
        for (size_t chunk : { size_t(0), size_t(1), size_t(3), size_t(4096) }) {
            if (chunk == 1 && c.input.size() > 70000)
                continue; // byte by byte through a megabyte adds nothing but time
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            EXPECT_EQ(parse(c.input, chunk), c.expected);
        }
    }
}

TEST(QVTWebSocketFrameParserTest, RefusesAnOversizedFrameBeforeItsPayload)
{
    QVTWebSocketFrameParser parser;
    Bytes header = clientFrame(1, {}).encodeWithLength(kLimit + 1);
    parser.append(header);
    auto event = parser.nextEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, Kind::Violation);
    EXPECT_EQ(parser.heldLength(), 0u);
}

TEST(QVTWebSocketFrameParserTest, HoldsNoMoreThanOneFrameAndOneMessage)
{
    QVTWebSocketFrameParser parser;
    Bytes first = clientFrame(1, filled(kLimit), false).encode();
    parser.append(first);
    EXPECT_FALSE(parser.nextEvent());
    EXPECT_EQ(parser.heldLength(), kLimit);
    // Consumed bytes are released: many small frames leave nothing behind.
    QVTWebSocketFrameParser steady;
    Bytes small = clientFrame(1, filled(100)).encode();
    for (int i = 0; i < 10000; ++i) {
        steady.append(small);
        ASSERT_TRUE(steady.nextEvent());
    }
    EXPECT_EQ(steady.heldLength(), 0u);
}

}
}
