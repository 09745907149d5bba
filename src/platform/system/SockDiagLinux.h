#pragma once

// Internal to platform/system: asking the kernel about sockets (netlink
// sock_diag), as `ss` does.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lorvane::sockdiag {

// Sends one sock_diag dump request of a family (`request`: the family's
// request record, e.g. inet_diag_req_v2 or unix_diag_req; the netlink header
// is made here) and calls `each` with every answer's payload (the family's
// message record followed by its attributes) of at least `messageLength`
// bytes. False with the error number when the kernel cannot be asked or the
// answer breaks off; the socket waits at most 5 seconds for each answer.
bool dump(const void* request, size_t requestLength, size_t messageLength,
    const std::function<void(const uint8_t* payload, size_t length)>& each, int& errorNumber);

// Calls `each` with the type and payload of every netlink attribute in
// `attributes` (a 4-byte header of length and type, the payload, padding to
// 4 bytes); stops at the first malformed one.
void forEachAttribute(const uint8_t* attributes, size_t length,
    const std::function<void(uint16_t type, const uint8_t* payload, size_t length)>& each);

}
