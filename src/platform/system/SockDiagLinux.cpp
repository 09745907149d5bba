#include "platform/system/SockDiagLinux.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace lorvane::sockdiag {

namespace {

constexpr int kReceiveTimeoutSeconds = 5;

// A netlink socket, closed when it goes.
class NetlinkSocket {
public:
    NetlinkSocket() { descriptor_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }
    ~NetlinkSocket()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

}

bool dump(const void* request, size_t requestLength, size_t messageLength,
    const std::function<void(const uint8_t* payload, size_t length)>& each, int& errorNumber)
{
    NetlinkSocket socket;
    if (socket.descriptor() < 0) {
        errorNumber = errno;
        return false;
    }
    timeval timeout { kReceiveTimeoutSeconds, 0 };
    ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::vector<uint8_t> message(NLMSG_LENGTH(requestLength));
    nlmsghdr header {};
    header.nlmsg_len = static_cast<uint32_t>(message.size());
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = 1;
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, request, requestLength);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(socket.descriptor(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
            sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size())) {
        errorNumber = sent < 0 ? errno : EIO;
        return false;
    }

    alignas(nlmsghdr) uint8_t buffer[32 * 1024];
    for (;;) {
        ssize_t received = ::recv(socket.descriptor(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0) {
            errorNumber = received < 0 ? errno : EIO;
            return false;
        }
        size_t length = static_cast<size_t>(received);
        for (size_t at = 0; at + sizeof(nlmsghdr) <= length;) {
            auto* answer = reinterpret_cast<nlmsghdr*>(buffer + at);
            if (answer->nlmsg_len < sizeof(nlmsghdr) || answer->nlmsg_len > length - at)
                break;
            at += NLMSG_ALIGN(answer->nlmsg_len);
            if (answer->nlmsg_type == NLMSG_DONE)
                return true;
            if (answer->nlmsg_type == NLMSG_ERROR) {
                auto* failure = static_cast<nlmsgerr*>(NLMSG_DATA(answer));
                errorNumber
                    = answer->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && failure->error < 0 ? -failure->error : EIO;
                return false;
            }
            if (answer->nlmsg_type != SOCK_DIAG_BY_FAMILY || answer->nlmsg_len < NLMSG_LENGTH(messageLength))
                continue;
            each(static_cast<const uint8_t*>(NLMSG_DATA(answer)), answer->nlmsg_len - NLMSG_HDRLEN);
        }
    }
}

void forEachAttribute(const uint8_t* attributes, size_t length,
    const std::function<void(uint16_t type, const uint8_t* payload, size_t length)>& each)
{
    for (size_t at = 0; at + sizeof(nlattr) <= length;) {
        nlattr header;
        std::memcpy(&header, attributes + at, sizeof header);
        if (header.nla_len < sizeof(nlattr) || header.nla_len > length - at)
            return;
        each(header.nla_type, attributes + at + sizeof(nlattr), header.nla_len - sizeof(nlattr));
        at += NLA_ALIGN(header.nla_len);
    }
}

}
