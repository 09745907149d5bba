#pragma once

#include "platform/core/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lorvane {

// A connected TCP socket in non-blocking mode, closed on exec and closed when
// the object goes away. Made by TcpListener::accept.
//
// Reads and writes never block and never raise SIGPIPE: a write to a peer
// that has gone reports a failure instead of ending the process.
//
// Threads: not thread-safe; one owner uses it from one thread (or one serial
// queue) at a time.
class StreamSocket {
public:
    // The outcome of one receive or send.
    struct IoResult {
        enum class Status {
            Transferred, // `bytes` (at least 1) were read or written
            WouldBlock,  // nothing to read, or no room to write, right now
            EndOfStream, // receive only: the peer closed its side
            Failed,      // `errorText` says why (the system's error text)
        };
        Status status = Status::Failed;
        size_t bytes = 0;
        std::string errorText;
    };

    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Receives at most `capacity` bytes (capacity must be at least 1).
    [[nodiscard]] IoResult receive(uint8_t* buffer, size_t capacity);
    // Sends as much of `bytes` as the socket takes now (length must be at least 1).
    [[nodiscard]] IoResult send(const uint8_t* bytes, size_t length);

    // Switches off Nagle's algorithm, so that small replies leave at once.
    [[nodiscard]] bool setNoDelay(Error* error);

    // The descriptor, for SocketWatcher; owned by this object.
    int descriptor() const { return descriptor_; }

private:
    friend class TcpListener;
    explicit StreamSocket(int descriptor) : descriptor_(descriptor) { }

    int descriptor_;
};

}
