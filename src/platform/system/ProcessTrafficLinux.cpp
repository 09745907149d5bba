#include "platform/system/ProcessTrafficLinux.h"

#include "platform/system/ProcFs.h"
#include "platform/system/SockDiagLinux.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane {

namespace {

struct ConnectionCounters {
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
};

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

Error trafficError(std::string_view step, int errorNumber)
{
    return Error::make(ProcessTraffic::kErrorDomain, errorNumber, "The network counters cannot be read.",
        std::string(step) + ": " + std::strerror(errorNumber));
}

// A field of struct tcp_info when the kernel's (possibly older, shorter)
// record holds it.
template <typename Field> std::optional<uint64_t> tcpInfoField(const uint8_t* info, size_t length, size_t offset)
{
    if (offset + sizeof(Field) > length)
        return std::nullopt;
    Field value;
    std::memcpy(&value, info + offset, sizeof value);
    return static_cast<uint64_t>(value);
}

ConnectionCounters countersOf(const uint8_t* info, size_t length)
{
    ConnectionCounters counters;
    counters.bytesReceived = tcpInfoField<uint64_t>(info, length, offsetof(tcp_info, tcpi_bytes_received)).value_or(0);
    // Bytes sent (retransmissions included) where the kernel counts them;
    // older kernels only count the bytes acknowledged.
    auto sent = tcpInfoField<uint64_t>(info, length, offsetof(tcp_info, tcpi_bytes_sent));
    if (!sent)
        sent = tcpInfoField<uint64_t>(info, length, offsetof(tcp_info, tcpi_bytes_acked));
    counters.bytesSent = sent.value_or(0);
    return counters;
}

// Adds the counters of every TCP connection of `family` that has moved bytes,
// by socket inode; false with the error number when the kernel cannot be asked.
bool dumpConnections(int family, std::unordered_map<uint64_t, ConnectionCounters>& connections, int& errorNumber)
{
    inet_diag_req_v2 request {};
    request.sdiag_family = static_cast<uint8_t>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = UINT32_MAX;
    request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    return sockdiag::dump(
        &request, sizeof request, sizeof(inet_diag_msg),
        [&](const uint8_t* payload, size_t length) {
            inet_diag_msg connection;
            std::memcpy(&connection, payload, sizeof connection);
            if (connection.idiag_inode == 0)
                return; // a connection no socket holds any more (TIME-WAIT)
            sockdiag::forEachAttribute(payload + NLMSG_ALIGN(sizeof connection),
                length - NLMSG_ALIGN(sizeof connection), [&](uint16_t type, const uint8_t* info, size_t infoLength) {
                    if (type != INET_DIAG_INFO)
                        return;
                    ConnectionCounters counters = countersOf(info, infoLength);
                    if (counters.bytesReceived > 0 || counters.bytesSent > 0)
                        connections[connection.idiag_inode] = counters;
                });
        },
        errorNumber);
}

}

ProcessTrafficLinux::ProcessTrafficLinux(std::string procRoot)
    : procRoot_(std::move(procRoot))
{
}

std::string ProcessTrafficLinux::coverage()
{
    return "TCP connections of the processes this user may inspect (no UDP or QUIC, "
           "no connection that opened and closed between two samples)";
}

std::optional<std::vector<ProcessTrafficCounters>> ProcessTrafficLinux::sample(Error* error)
{
    std::lock_guard lock(mutex_);
    std::unordered_map<uint64_t, ConnectionCounters> dumped;
    for (int family : { AF_INET, AF_INET6 }) {
        int errorNumber = 0;
        if (!dumpConnections(family, dumped, errorNumber)) {
            setError(error, trafficError(family == AF_INET ? "IPv4 connections" : "IPv6 connections", errorNumber));
            return std::nullopt;
        }
    }

    // Who holds each connection; pids ascend, so a shared socket goes to the lowest.
    std::vector<int32_t> pids = procfs::listPids(procRoot_);
    std::unordered_map<uint64_t, int32_t> owners;
    for (int32_t pid : pids) {
        if (owners.size() == dumped.size())
            break;
        int errorNumber = 0;
        for (uint64_t inode : procfs::socketInodes(procRoot_, pid, errorNumber).value_or(std::vector<uint64_t>())) {
            if (dumped.count(inode))
                owners.try_emplace(inode, pid);
        }
    }

    std::unordered_map<uint64_t, Connection> connections;
    for (const auto& [inode, counters] : dumped) {
        auto owner = owners.find(inode);
        if (owner == owners.end())
            continue;
        int32_t pid = owner->second;
        ConnectionCounters delta = counters;
        auto previous = connections_.find(inode);
        if (previous != connections_.end() && previous->second.pid == pid) {
            // A counter below the last one belongs to a new connection on a reused inode.
            if (counters.bytesReceived >= previous->second.bytesReceived)
                delta.bytesReceived -= previous->second.bytesReceived;
            if (counters.bytesSent >= previous->second.bytesSent)
                delta.bytesSent -= previous->second.bytesSent;
        }
        Totals& totals = totals_[pid];
        totals.bytesReceived = saturatingAdd(totals.bytesReceived, delta.bytesReceived);
        totals.bytesSent = saturatingAdd(totals.bytesSent, delta.bytesSent);
        connections[inode] = { pid, counters.bytesReceived, counters.bytesSent };
    }
    connections_ = std::move(connections);

    std::set<int32_t> running(pids.begin(), pids.end());
    std::vector<ProcessTrafficCounters> result;
    for (auto it = totals_.begin(); it != totals_.end();) {
        if (!running.count(it->first)) {
            it = totals_.erase(it);
            continue;
        }
        ProcessTrafficCounters counters;
        counters.pid = it->first;
        if (auto entry = procfs::entry(procRoot_, it->first))
            counters.name = entry->name;
        counters.bytesReceived = it->second.bytesReceived;
        counters.bytesSent = it->second.bytesSent;
        result.push_back(std::move(counters));
        ++it;
    }
    return result;
}

}
