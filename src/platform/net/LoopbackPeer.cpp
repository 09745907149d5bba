#include "platform/net/LoopbackPeer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace lorvane {

namespace {

struct DiagnosedSocket {
    uint64_t inode = 0;
    std::optional<uint32_t> uid;
};

// The TCP socket from `source` to `destination` as the kernel's socket
// diagnostics give it for exactly that pair of addresses; inode 0 when the
// kernel knows no such socket.
DiagnosedSocket diagnosedSocket(const sockaddr_in& source, const sockaddr_in& destination)
{
    DiagnosedSocket found;
    const int diagnostics = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diagnostics < 0)
        return found;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query {};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_sport = source.sin_port;
    query.request.id.idiag_dport = destination.sin_port;
    std::memcpy(query.request.id.idiag_src, &source.sin_addr, sizeof(source.sin_addr));
    std::memcpy(query.request.id.idiag_dst, &destination.sin_addr, sizeof(destination.sin_addr));
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    alignas(nlmsghdr) char answer[1024];
    if (::send(diagnostics, &query, sizeof(query), 0) == static_cast<ssize_t>(sizeof(query))) {
        const ssize_t received = ::recv(diagnostics, answer, sizeof(answer), 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (received > 0 && NLMSG_OK(header, static_cast<size_t>(received)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            found.inode = message->idiag_inode;
            found.uid = message->idiag_uid;
        }
    }
    ::close(diagnostics);
    return found;
}

bool thisProcessHoldsSocket(uint64_t inode)
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(folder);
        if (!entry)
            break;
        struct stat status {};
        found = entry->d_name[0] != '.' && ::fstat(std::atoi(entry->d_name), &status) == 0 && S_ISSOCK(status.st_mode)
            && status.st_ino == inode;
    }
    ::closedir(folder);
    return found;
}

// The inode a descriptor link names when it is a socket ("socket:[4711]"); 0 otherwise.
uint64_t socketInodeOfLink(const char* link)
{
    constexpr std::string_view kPrefix = "socket:[";
    std::string_view text(link);
    if (!text.starts_with(kPrefix) || !text.ends_with("]"))
        return 0;
    return std::strtoull(text.data() + kPrefix.size(), nullptr, 10);
}

bool isNumber(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

}

LoopbackPeer LoopbackPeer::of(int descriptor)
{
    LoopbackPeer peer;
    sockaddr_in remote {};
    sockaddr_in local {};
    socklen_t length = sizeof(remote);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&remote), &length) != 0 || remote.sin_family != AF_INET)
        return peer;
    length = sizeof(local);
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return peer;
    const DiagnosedSocket socket = diagnosedSocket(remote, local);
    peer.socketInode = socket.inode;
    peer.uid = socket.uid;
    peer.thisProcess = socket.inode != 0 && thisProcessHoldsSocket(socket.inode);
    return peer;
}

std::map<uint64_t, int> LoopbackPeer::processesHoldingSockets(const std::set<uint64_t>& inodes)
{
    std::map<uint64_t, int> holders;
    if (inodes.empty())
        return holders;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return holders;
    while (holders.size() < inodes.size()) {
        const dirent* process = ::readdir(processes);
        if (!process)
            break;
        if (!isNumber(process->d_name))
            continue;
        const std::string folderPath = std::string("/proc/") + process->d_name + "/fd";
        DIR* files = ::opendir(folderPath.c_str());
        if (!files)
            continue;
        const int folder = ::dirfd(files);
        while (const dirent* file = ::readdir(files)) {
            if (file->d_name[0] == '.')
                continue;
            char link[64];
            const ssize_t linkLength = ::readlinkat(folder, file->d_name, link, sizeof(link) - 1);
            if (linkLength <= 0)
                continue;
            link[linkLength] = '\0';
            const uint64_t inode = socketInodeOfLink(link);
            if (inode != 0 && inodes.count(inode))
                holders.emplace(inode, std::atoi(process->d_name));
        }
        ::closedir(files);
    }
    ::closedir(processes);
    return holders;
}

}
