// Feeds arbitrary bytes to the WebSocket handshake as a client's request. The
// answer must be consistent with what arrived: a head only when its end is
// there, a 101 reply only with a key, and the same answer for every longer
// input that starts with the same complete head.

#include "monitoring/QVTWebSocketHandshake.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace lorvane;

namespace {

using Status = QVTWebSocketHandshake::Result::Status;

void require(bool condition)
{
    if (!condition)
        abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> input(data, size);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = QVTWebSocketHandshake::processRequest(input);
    size_t end = text.find("\r\n\r\n");
    switch (result.status) {
    case Status::Incomplete:
        require(end == std::string_view::npos && size <= QVTWebSocketHandshake::kMaximumRequestHeadLength);
        break;
    case Status::TooLong:
        require(end == std::string_view::npos && size > QVTWebSocketHandshake::kMaximumRequestHeadLength);
        break;
    case Status::MissingKey:
    case Status::Complete: {
        require(result.headLength == end + 4);
        // Only the head decides: what follows it changes nothing.
        auto head = QVTWebSocketHandshake::processRequest(input.first(result.headLength));
        require(head.status == result.status && head.response == result.response);
        if (result.status == Status::Complete) {
            auto key = QVTWebSocketHandshake::valueForHeaderField("sec-websocket-key", text.substr(0, result.headLength));
            require(key && !key->empty());
            std::string token = QVTWebSocketHandshake::acceptTokenForKey(*key);
            require(token.size() == 28);
            require(result.response == "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + token + "\r\n\r\n");
        }
        break;
    }
    }
    return 0;
}
