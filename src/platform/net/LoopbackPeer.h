#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace lorvane {

// Who is at the other end of a TCP connection accepted on the IPv4 loopback
// address. A TCP socket carries no credentials of its peer (as a local socket
// does): the kernel's socket diagnostics name the peer's own socket (the one
// from the peer's address to ours) with the uid that owns it, and the peer's
// process is the one that holds that socket among its open files.
struct LoopbackPeer {
    // The inode of the peer's socket; 0 when the kernel knows no such socket
    // (the peer is gone, or is no socket of this machine's loopback).
    uint64_t socketInode = 0;
    // The uid owning the peer's socket, when the kernel named it.
    std::optional<uint32_t> uid;
    // Whether this very process holds the peer's socket.
    bool thisProcess = false;

    // The peer of the connected IPv4 socket `descriptor`. Reads this
    // process's open files (/proc/self/fd) once; other processes are not
    // looked at (see processesHoldingSockets).
    static LoopbackPeer of(int descriptor);

    // The process holding each socket of `inodes`, in one pass over the
    // open files of the processes this user may look into (/proc/PID/fd);
    // a socket no such process holds is missing from the answer (its process
    // belongs to another user, or forbade being looked into, or is gone).
    static std::map<uint64_t, int> processesHoldingSockets(const std::set<uint64_t>& inodes);
};

}
