#include "platform/headless/HeadlessNetworkInterfaces.h"

namespace lorvane {

HeadlessNetworkInterfaces::HeadlessNetworkInterfaces()
    : interfaces_ { loopback() }
{
}

// static
NetworkInterface HeadlessNetworkInterfaces::loopback()
{
    NetworkInterface interface;
    interface.name = "lo";
    interface.index = 1;
    interface.up = true;
    interface.running = true;
    interface.loopback = true;
    interface.ipv4Addresses = { "127.0.0.1" };
    interface.ipv6Addresses = { "::1" };
    return interface;
}

void HeadlessNetworkInterfaces::setInterfaces(std::vector<NetworkInterface> interfaces)
{
    std::lock_guard lock(mutex_);
    interfaces_ = std::move(interfaces);
}

std::vector<NetworkInterface> HeadlessNetworkInterfaces::interfaces()
{
    std::lock_guard lock(mutex_);
    return interfaces_;
}

}
