#pragma once

#include "platform/system/ProcessTraffic.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace lorvane {

// Per-process traffic on Linux, without privileges: the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) give the byte counters of every TCP
// connection (IPv4 and IPv6), and the socket links in /proc/<pid>/fd tell
// which process holds each connection (a connection several processes share
// counts for the lowest pid). The processes of other users cannot be looked
// into unless the program is privileged; their traffic is left out.
//
// Each connection's counters are remembered from one sample to the next, so
// that a process keeps what its closed connections moved: a process's
// counters grow while it runs. Not counted: UDP (and with it QUIC), and
// connections that opened and closed between two samples.
class ProcessTrafficLinux final : public ProcessTraffic {
public:
    explicit ProcessTrafficLinux(std::string procRoot = "/proc");

    std::string coverage() override;
    [[nodiscard]] std::optional<std::vector<ProcessTrafficCounters>> sample(Error* error) override;

private:
    struct Connection {
        int32_t pid = 0;
        uint64_t bytesReceived = 0;
        uint64_t bytesSent = 0;
    };
    struct Totals {
        uint64_t bytesReceived = 0;
        uint64_t bytesSent = 0;
    };

    std::mutex mutex_;
    std::string procRoot_;
    std::unordered_map<uint64_t, Connection> connections_; // by socket inode, as last sampled
    std::map<int32_t, Totals> totals_;
};

}
