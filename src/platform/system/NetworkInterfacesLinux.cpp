#include "platform/system/NetworkInterfacesLinux.h"

#include "platform/system/LinuxFiles.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

namespace lorvane {

namespace {

constexpr size_t kEthernetAddressLength = 6;

// The getifaddrs list, freed when it goes.
class InterfaceAddressList {
public:
    InterfaceAddressList() { ready_ = ::getifaddrs(&first_) == 0; }
    ~InterfaceAddressList()
    {
        if (ready_)
            ::freeifaddrs(first_);
    }
    InterfaceAddressList(const InterfaceAddressList&) = delete;
    InterfaceAddressList& operator=(const InterfaceAddressList&) = delete;

    const ifaddrs* first() const { return ready_ ? first_ : nullptr; }

private:
    ifaddrs* first_ = nullptr;
    bool ready_ = false;
};

std::string addressText(int family, const void* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, address, text, sizeof text))
        return {};
    return text;
}

}

NetworkInterfacesLinux::NetworkInterfacesLinux(SystemRoots roots)
    : roots_(std::move(roots))
{
}

std::vector<NetworkInterface> NetworkInterfacesLinux::interfaces()
{
    InterfaceAddressList list;
    std::map<std::string, NetworkInterface> byName;
    for (const ifaddrs* entry = list.first(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        auto [found, added] = byName.try_emplace(entry->ifa_name);
        NetworkInterface& interface = found->second;
        if (added) {
            interface.name = entry->ifa_name;
            interface.index = ::if_nametoindex(entry->ifa_name);
            interface.up = (entry->ifa_flags & IFF_UP) != 0;
            interface.running = (entry->ifa_flags & IFF_RUNNING) != 0;
            interface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            interface.hardware = linuxfiles::exists(roots_.sys + "/class/net/" + interface.name + "/device");
        }
        if (!entry->ifa_addr)
            continue;
        switch (entry->ifa_addr->sa_family) {
        case AF_INET: {
            auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            interface.ipv4Addresses.push_back(addressText(AF_INET, &address->sin_addr));
            break;
        }
        case AF_INET6: {
            auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            interface.ipv6Addresses.push_back(addressText(AF_INET6, &address->sin6_addr));
            break;
        }
        case AF_PACKET: {
            auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            if (link->sll_hatype == ARPHRD_ETHER && link->sll_halen == kEthernetAddressLength)
                interface.hardwareAddress.assign(link->sll_addr, link->sll_addr + kEthernetAddressLength);
            break;
        }
        default:
            break;
        }
    }
    std::vector<NetworkInterface> interfaces;
    for (auto& [name, interface] : byName)
        interfaces.push_back(std::move(interface));
    std::stable_sort(interfaces.begin(), interfaces.end(),
        [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
    return interfaces;
}

}
