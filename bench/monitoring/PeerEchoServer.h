#pragma once

// websocketpp's asio server echoing text messages on a thread of its own, on
// 127.0.0.1 and a port the system picks: the peer of the WebSocket bench.
// Kept in a translation unit of its own, built as C++17: websocketpp 0.8.2
// does not compile as C++20 with GCC.

#include <cstdint>
#include <memory>

namespace lorvane::bench {

class PeerEchoServer {
public:
    PeerEchoServer();
    ~PeerEchoServer();
    uint16_t port() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}
