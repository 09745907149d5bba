#include "platform/net/TcpListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane {

namespace {

Error stepError(TcpListener::Step step, int code)
{
    return Error::make(TcpListener::kErrorDomain, static_cast<int64_t>(step), std::strerror(code));
}

bool isOutOfResources(int code)
{
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

}

// static
std::unique_ptr<TcpListener> TcpListener::listenOnLoopback(uint16_t port, int backlog, Error* error)
{
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        setError(error, stepError(Step::CreateSocket, errno));
        return nullptr;
    }
    auto fail = [&](Step step) {
        int code = errno;
        ::close(descriptor);
        setError(error, stepError(step, code));
        return nullptr;
    };

    int on = 1;
    // Address reuse lets a restarted program bind again while connections of
    // its previous run linger in TIME_WAIT. Failing to set it is not fatal:
    // the bind below reports any real conflict.
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(Step::Bind);
    if (::listen(descriptor, backlog) != 0)
        return fail(Step::Listen);
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(Step::SetNonBlocking);

    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return fail(Step::Bind);
    return std::unique_ptr<TcpListener>(new TcpListener(descriptor, ntohs(bound.sin_port)));
}

TcpListener::~TcpListener()
{
    ::close(descriptor_);
}

TcpListener::AcceptResult TcpListener::accept()
{
    AcceptResult result;
    // Linux does not pass the listening socket's non-blocking mode on to the
    // accepted socket, so both flags are asked for here.
    int client = ::accept4(descriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0) {
        result.status = AcceptResult::Status::Accepted;
        result.socket.reset(new StreamSocket(client));
        return result;
    }
    int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR)
        result.status = AcceptResult::Status::WouldBlock;
    else if (isOutOfResources(code))
        result.status = AcceptResult::Status::OutOfResources;
    else
        result.status = AcceptResult::Status::Failed;
    result.errorText = std::strerror(code);
    return result;
}

}
