#include "monitoring/QVTWebSocketHandshake.h"

#include "platform/core/Base64.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/Digest.h"

namespace lorvane {

namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";
constexpr std::string_view kKeyField = "Sec-WebSocket-Key";
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

}

// static
QVTWebSocketHandshake::Result QVTWebSocketHandshake::processRequest(std::span<const uint8_t> received)
{
    Result result;
    std::string_view text(reinterpret_cast<const char*>(received.data()), received.size());
    size_t end = text.find(kTerminator);
    if (end == std::string_view::npos) {
        result.status = received.size() > kMaximumRequestHeadLength ? Result::Status::TooLong : Result::Status::Incomplete;
        return result;
    }
    result.headLength = end + kTerminator.size();
    std::string_view head = text.substr(0, result.headLength);
    std::optional<std::string> key;
    if (unicode::isValidUtf8(head))
        key = valueForHeaderField(kKeyField, head);
    if (!key || key->empty()) {
        result.status = Result::Status::MissingKey;
        return result;
    }
    result.status = Result::Status::Complete;
    result.response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        + acceptTokenForKey(*key) + "\r\n\r\n";
    return result;
}

// static
std::optional<std::string> QVTWebSocketHandshake::valueForHeaderField(std::string_view field, std::string_view header)
{
    while (true) {
        size_t lineEnd = header.find("\r\n");
        std::string_view line = header.substr(0, lineEnd);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && unicode::compareCaseInsensitiveAscii(trimmed(line.substr(0, colon)), field) == 0)
            return std::string(trimmed(line.substr(colon + 1)));
        if (lineEnd == std::string_view::npos)
            return std::nullopt;
        header.remove_prefix(lineEnd + 2);
    }
}

// static
std::string QVTWebSocketHandshake::acceptTokenForKey(std::string_view key)
{
    std::string input(key);
    input += kGuid;
    Data digest = sha1({ reinterpret_cast<const uint8_t*>(input.data()), input.size() });
    return base64::encode(digest);
}

}
