#pragma once

#include "platform/core/Data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lorvane {

// One network interface with its addresses.
struct NetworkInterface {
    std::string name;     // e.g. "lo", "enp3s0", "wlp2s0"
    uint32_t index = 0;   // the system's interface index (1 and up)
    bool up = false;      // switched on by the administrator
    bool running = false; // the link works (cable in, associated)
    bool loopback = false;
    // Whether a hardware device stands behind it (an Ethernet or Wi-Fi
    // adapter), rather than a bridge, tunnel, bond or virtual interface.
    bool hardware = false;
    // The Ethernet (link-layer) address, 6 bytes; empty when it has none.
    Data hardwareAddress;
    // The addresses as text, e.g. "192.168.1.20", "fe80::1".
    std::vector<std::string> ipv4Addresses;
    std::vector<std::string> ipv6Addresses;

    bool operator==(const NetworkInterface&) const = default;
};

// The network interfaces of the machine.
//
// Threads: every method may be called from any thread; each call reads afresh.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces();

    // Every interface, ordered by index; empty when the list cannot be read.
    virtual std::vector<NetworkInterface> interfaces() = 0;
};

}
