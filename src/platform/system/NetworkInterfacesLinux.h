#pragma once

#include "platform/system/NetworkInterfaces.h"
#include "platform/system/SystemRoots.h"

namespace lorvane {

// The interfaces getifaddrs(3) lists. An interface counts as hardware when
// /sys/class/net/<name>/device exists: a physical device stands behind it.
class NetworkInterfacesLinux final : public NetworkInterfaces {
public:
    explicit NetworkInterfacesLinux(SystemRoots roots = {});

    std::vector<NetworkInterface> interfaces() override;

private:
    SystemRoots roots_;
};

}
