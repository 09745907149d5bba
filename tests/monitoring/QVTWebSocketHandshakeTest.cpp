#include "monitoring/QVTWebSocketHandshake.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvane {
namespace {

using Status = QVTWebSocketHandshake::Result::Status;

std::span<const uint8_t> bytes(const std::string& text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

TEST(QVTWebSocketHandshakeTest, AcceptTokenOfTheSampleKey)
{
    EXPECT_EQ(QVTWebSocketHandshake::acceptTokenForKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Any text is hashed as it is; the key is not checked further.
    EXPECT_EQ(QVTWebSocketHandshake::acceptTokenForKey("x"), "JVxkmtKFjDcI/Pm/AGPEKSN6wT8=");
}

TEST(QVTWebSocketHandshakeTest, HeaderFieldLookUp)
{
    struct Case {
        const char* name;
        const char* header;
        std::optional<std::string> value;
    } kCases[] = {
        { "exact", "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n", "abc" },
        { "lower case name", "GET / HTTP/1.1\r\nsec-websocket-key: abc\r\n\r\n", "abc" },
        { "spaces and tabs around", "GET / HTTP/1.1\r\n  Sec-WebSocket-Key \t:  \tabc \t\r\n\r\n", "abc" },
        { "first match wins", "GET / HTTP/1.1\r\nSec-WebSocket-Key: one\r\nSec-WebSocket-Key: two\r\n\r\n", "one" },
        { "value keeps later colons", "GET / HTTP/1.1\r\nSec-WebSocket-Key: a:b\r\n\r\n", "a:b" },
        { "last line without CR LF", "Sec-WebSocket-Key: tail", "tail" },
        { "empty value", "GET / HTTP/1.1\r\nSec-WebSocket-Key:\r\n\r\n", "" },
        { "longer name", "GET / HTTP/1.1\r\nSec-WebSocket-Key2: abc\r\n\r\n", std::nullopt },
        { "no such line", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::nullopt },
        { "line without colon", "Sec-WebSocket-Key abc\r\n\r\n", std::nullopt },
        { "lines split at LF alone are one line", "X: y\nSec-WebSocket-Key: abc\r\n\r\n", std::nullopt },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVTWebSocketHandshake::valueForHeaderField("Sec-WebSocket-Key", c.header), c.value);
    }
}

TEST(QVTWebSocketHandshakeTest, Requests)
{
    const std::string kHead = "GET /chat HTTP/1.1\r\nHost: localhost\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const std::string kReply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    struct Case {
        const char* name;
        std::string received;
        Status status;
        size_t headLength;
    } kCases[] = {
        { "complete", kHead, Status::Complete, kHead.size() },
        { "frames after the head stay", kHead + "\x81\x80", Status::Complete, kHead.size() },
        { "no terminator yet", kHead.substr(0, kHead.size() - 1), Status::Incomplete, 0 },
        { "empty", "", Status::Incomplete, 0 },
        { "no key", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", Status::MissingKey, 27 },
        { "empty key", "GET / HTTP/1.1\r\nSec-WebSocket-Key:  \r\n\r\n", Status::MissingKey, 40 },
        { "head not UTF-8 counts as keyless", "GET /\xff HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n", Status::MissingKey, 43 },
        { "16384 bytes without terminator wait", std::string(16384, 'a'), Status::Incomplete, 0 },
        { "16385 bytes without terminator are too long", std::string(16385, 'a'), Status::TooLong, 0 },
        { "a long head with its terminator is taken", std::string(20000, 'a') + "\r\nSec-WebSocket-Key: k\r\n\r\n",
            Status::Complete, 20026 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = QVTWebSocketHandshake::processRequest(bytes(c.received));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.headLength, c.headLength);
        if (c.status == Status::Complete && c.received.find("dGhl") != std::string::npos)
            EXPECT_EQ(result.response, kReply);
    }
}

}
}
