#include "platform/system/DisplayServer.h"

#include "platform/system/LinuxFiles.h"
#include "platform/system/ProcFs.h"
#include "platform/system/SockDiagLinux.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace lorvane {

namespace {

constexpr std::string_view kX11SocketFolder = "/tmp/.X11-unix/X";
// The TCP ports of X11 displays: 6000 + the display's number.
constexpr uint16_t kX11FirstPort = 6000;
constexpr uint16_t kX11LastPort = 6099;

// A Unix socket as sock_diag tells it: its address and the inode of its peer.
struct UnixSocket {
    std::string name;
    uint32_t peer = 0;
};

// Every Unix socket of this process's network, by inode; none when the
// kernel cannot be asked.
std::optional<std::unordered_map<uint32_t, UnixSocket>> unixSockets(int& errorNumber)
{
    unix_diag_req request {};
    request.sdiag_family = AF_UNIX;
    request.udiag_states = UINT32_MAX;
    request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    std::unordered_map<uint32_t, UnixSocket> sockets;
    const bool dumped = sockdiag::dump(
        &request, sizeof request, sizeof(unix_diag_msg),
        [&](const uint8_t* payload, size_t length) {
            unix_diag_msg message;
            std::memcpy(&message, payload, sizeof message);
            UnixSocket& socket = sockets[message.udiag_ino];
            sockdiag::forEachAttribute(payload + NLMSG_ALIGN(sizeof message), length - NLMSG_ALIGN(sizeof message),
                [&](uint16_t type, const uint8_t* value, size_t valueLength) {
                    if (type == UNIX_DIAG_NAME && valueLength > 0) {
                        // An abstract address begins with a zero byte: "@" as ss shows it.
                        std::string name(reinterpret_cast<const char*>(value), valueLength);
                        if (name[0] == '\0')
                            name[0] = '@';
                        socket.name = name.substr(0, name.find('\0'));
                    } else if (type == UNIX_DIAG_PEER && valueLength >= sizeof(uint32_t)) {
                        std::memcpy(&socket.peer, value, sizeof socket.peer);
                    }
                });
        },
        errorNumber);
    if (!dumped)
        return std::nullopt;
    return sockets;
}

std::string networkNamespace(const std::string& procRoot, const std::string& process)
{
    std::error_code error;
    return std::filesystem::read_symlink(procRoot + "/" + process + "/ns/net", error).string();
}

DisplayServerCheck unchecked(std::string evidence)
{
    return { DisplayServerCheck::Verdict::Unchecked, std::move(evidence) };
}

}

std::optional<int> x11DisplayOfSocketName(std::string_view name)
{
    if (name.starts_with('@'))
        name.remove_prefix(1);
    if (!name.starts_with(kX11SocketFolder))
        return std::nullopt;
    name.remove_prefix(kX11SocketFolder.size());
    if (name.empty() || name.size() > 6 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(std::string(name));
}

bool isNestedDisplayServerExecutable(std::string_view path)
{
    if (!linuxfiles::inSystemFolder(path))
        return false;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name == "Xephyr" || name == "Xnest" || name == "Xvnc" || name == "Xtigervnc" || name == "Xtightvnc"
        || name == "Xvnc4" || name == "Xdmx";
}

DisplayServerCheck inspectDisplayServer(int connection, const std::string& procRoot)
{
    sockaddr_storage address {};
    socklen_t addressLength = sizeof address;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0)
        return unchecked(std::string("the connection to the display cannot be looked at: ") + std::strerror(errno));
    if (address.ss_family != AF_UNIX)
        return unchecked("the display is reached over the network (TCP): what shows its screen cannot be seen");

    ucred server {};
    socklen_t serverLength = sizeof server;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &server, &serverLength) != 0 || server.pid <= 0)
        return unchecked("the display's server is a process this program cannot see");
    const std::string who = "the display's server (PID " + std::to_string(server.pid) + ")";
    if (server.uid != ::getuid())
        return { DisplayServerCheck::Verdict::Direct,
            who + " belongs to user " + std::to_string(server.uid) + ", not to the candidate" };

    // A server of the candidate's own: what it runs and what it is connected to.
    const std::optional<std::string> executable = procfs::executablePath(procRoot, server.pid);
    if (!executable)
        return unchecked(who + " runs a program this program may not look into");
    const std::string described = who + " runs " + *executable;
    if (isNestedDisplayServerExecutable(*executable))
        return { DisplayServerCheck::Verdict::Nested,
            described + ", a server that shows its screen in a window of another display or over the network" };
    if (!linuxfiles::inSystemFolder(*executable))
        return unchecked(described + ", which is no file of the system's");
    const std::string ownNetwork = networkNamespace(procRoot, "self");
    const std::string serverNetwork = networkNamespace(procRoot, std::to_string(server.pid));
    if (ownNetwork.empty() || serverNetwork != ownNetwork)
        return unchecked(described + " in a network of its own, whose connections this program cannot see");

    int errorNumber = 0;
    const std::optional<std::vector<uint64_t>> held = procfs::socketInodes(procRoot, server.pid, errorNumber);
    if (!held)
        return unchecked(described + "; its connections cannot be read: " + std::strerror(errorNumber));
    const std::optional<std::unordered_map<uint32_t, UnixSocket>> sockets = unixSockets(errorNumber);
    if (!sockets)
        return unchecked(described + "; the system's sockets cannot be listed: " + std::strerror(errorNumber));
    // The display itself: the address the server accepted this connection on.
    struct stat own {};
    std::optional<int> ownDisplay;
    if (::fstat(connection, &own) == 0) {
        auto mine = sockets->find(static_cast<uint32_t>(own.st_ino));
        if (mine != sockets->end()) {
            auto accepted = sockets->find(mine->second.peer);
            if (accepted != sockets->end())
                ownDisplay = x11DisplayOfSocketName(accepted->second.name);
        }
    }
    for (uint64_t inode : *held) {
        auto socket = sockets->find(static_cast<uint32_t>(inode));
        if (socket == sockets->end() || !socket->second.name.empty() || socket->second.peer == 0)
            continue;
        auto peer = sockets->find(socket->second.peer);
        if (peer == sockets->end())
            continue;
        const std::optional<int> other = x11DisplayOfSocketName(peer->second.name);
        if (other && other != ownDisplay)
            return { DisplayServerCheck::Verdict::Nested,
                described + ", which is a client of display :" + std::to_string(*other)
                    + ": its screen shows as a window there" };
    }
    const std::optional<std::vector<ProcessSocket>> tcp = procfs::tcpSockets(procRoot, server.pid, errorNumber);
    if (!tcp)
        return unchecked(described + "; its TCP connections cannot be read: " + std::strerror(errorNumber));
    for (const ProcessSocket& socket : *tcp) {
        // Its own clients' connections come to its port; one it opened goes to another's.
        const auto x11Port = [](uint16_t port) { return port >= kX11FirstPort && port <= kX11LastPort; };
        if (socket.state == ProcessSocket::State::Connected && x11Port(socket.remotePort) && !x11Port(socket.localPort))
            return { DisplayServerCheck::Verdict::Nested,
                described + ", which is connected to " + socket.remoteAddress + " port "
                    + std::to_string(socket.remotePort) + ", an X11 display: its screen shows as a window there" };
    }
    return { DisplayServerCheck::Verdict::Direct, described + ", a server of the system's that is no client of another display" };
}

}
