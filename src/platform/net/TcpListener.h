#pragma once

#include "platform/core/Error.h"
#include "platform/net/StreamSocket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lorvane {

// A listening IPv4 TCP socket bound to the loopback address 127.0.0.1 only,
// non-blocking and closed on exec (a program the process starts never inherits
// it). Closed when the object goes away.
//
// Threads: not thread-safe; one owner uses it from one thread (or one serial
// queue) at a time.
class TcpListener {
public:
    // The step at which listenOnLoopback failed: the code of its Error (domain
    // kErrorDomain), whose localizedDescription is the system's error text.
    enum class Step : int64_t {
        CreateSocket = 1,
        Bind = 2,
        Listen = 3,
        SetNonBlocking = 4,
    };
    static constexpr const char* kErrorDomain = "lorvane.net";

    // Creates the socket, switches on address reuse, binds 127.0.0.1:`port`
    // (0 lets the system pick a free port: see port()), listens with `backlog`
    // and makes the socket non-blocking. Null on failure, with nothing left open.
    [[nodiscard]] static std::unique_ptr<TcpListener> listenOnLoopback(uint16_t port, int backlog, Error* error);

    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    struct AcceptResult {
        enum class Status {
            Accepted,       // `socket` is the new client, non-blocking and closed on exec
            WouldBlock,     // no client is waiting (or the wait was interrupted)
            OutOfResources, // no descriptor or memory left (EMFILE, ENFILE, ENOBUFS, ENOMEM)
            Failed,         // any other failure; `errorText` says why
        };
        Status status = Status::Failed;
        std::unique_ptr<StreamSocket> socket;
        std::string errorText;
    };
    // Takes one waiting client, if any. Never blocks.
    [[nodiscard]] AcceptResult accept();

    // The port the socket is bound to (the one the system chose for port 0).
    uint16_t port() const { return port_; }
    // The descriptor, for SocketWatcher; owned by this object.
    int descriptor() const { return descriptor_; }

private:
    TcpListener(int descriptor, uint16_t port) : descriptor_(descriptor), port_(port) { }

    int descriptor_;
    uint16_t port_;
};

}
