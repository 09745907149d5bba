#include "platform/net/StreamSocket.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane {

namespace {

std::string systemErrorText(int code)
{
    return std::strerror(code);
}

StreamSocket::IoResult failure(int code)
{
    StreamSocket::IoResult result;
    if (code == EAGAIN || code == EWOULDBLOCK) {
        result.status = StreamSocket::IoResult::Status::WouldBlock;
        return result;
    }
    result.status = StreamSocket::IoResult::Status::Failed;
    result.errorText = systemErrorText(code);
    return result;
}

}

StreamSocket::~StreamSocket()
{
    ::close(descriptor_);
}

StreamSocket::IoResult StreamSocket::receive(uint8_t* buffer, size_t capacity)
{
    ssize_t count;
    do
        count = ::recv(descriptor_, buffer, capacity, 0);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return failure(errno);
    IoResult result;
    result.status = count == 0 ? IoResult::Status::EndOfStream : IoResult::Status::Transferred;
    result.bytes = static_cast<size_t>(count);
    return result;
}

StreamSocket::IoResult StreamSocket::send(const uint8_t* bytes, size_t length)
{
    ssize_t count;
    // MSG_NOSIGNAL: a peer that has gone makes the send fail with EPIPE rather
    // than raise SIGPIPE, whose default action ends the process.
    do
        count = ::send(descriptor_, bytes, length, MSG_NOSIGNAL);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return failure(errno);
    IoResult result;
    if (count == 0) {
        result.status = IoResult::Status::Failed;
        result.errorText = "the socket took no bytes";
        return result;
    }
    result.status = IoResult::Status::Transferred;
    result.bytes = static_cast<size_t>(count);
    return result;
}

bool StreamSocket::setNoDelay(Error* error)
{
    int on = 1;
    if (::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
        return true;
    setError(error, Error::make("lorvane.net", errno, systemErrorText(errno)));
    return false;
}

}
