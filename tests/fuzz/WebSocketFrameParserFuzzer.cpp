// Feeds arbitrary bytes to the WebSocket frame parser, as the bytes a client
// sends after the handshake. The first byte picks the size of the pieces the
// rest arrives in; the events must not depend on how the bytes were cut, and
// must keep the limits the parser promises.

#include "monitoring/QVTWebSocketFrameParser.h"

#include <cstdlib>
#include <vector>

using namespace lorvane;

namespace {

using Event = QVTWebSocketFrameParser::Event;

void require(bool condition)
{
    if (!condition)
        abort();
}

std::vector<Event> parse(std::span<const uint8_t> input, size_t piece)
{
    QVTWebSocketFrameParser parser;
    std::vector<Event> events;
    for (size_t offset = 0; offset < input.size(); offset += piece) {
        size_t length = std::min(piece, input.size() - offset);
        parser.append(input.subspan(offset, length));
        while (auto event = parser.nextEvent()) {
            // What the parser holds: at most a whole frame, a message being
            // reassembled and the piece just added.
            require(parser.heldLength() <= 2 * QVTWebSocketFrameParser::kMaximumPayloadLength + 14 + piece);
            events.push_back(std::move(*event));
        }
    }
    return events;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::span<const uint8_t> input(data + 1, size - 1);
    size_t piece = 1 + data[0] % 64;

    auto whole = parse(input, input.size() ? input.size() : 1);
    auto pieces = parse(input, piece);
    require(whole.size() == pieces.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        const Event& event = whole[i];
        require(event.kind == pieces[i].kind && event.payload == pieces[i].payload);
        require(event.payload.size() <= QVTWebSocketFrameParser::kMaximumPayloadLength);
        bool control = event.kind == Event::Kind::Close || event.kind == Event::Kind::Ping || event.kind == Event::Kind::Pong;
        require(!control || event.payload.size() <= QVTWebSocketFrameParser::kMaximumControlPayloadLength);
        // A violation ends the stream.
        require(event.kind != Event::Kind::Violation || i + 1 == whole.size());
        if (event.kind == Event::Kind::Violation)
            require(event.violation == pieces[i].violation && event.length == pieces[i].length);
    }
    return 0;
}
