#pragma once

#include "platform/system/NetworkInterfaces.h"

#include <mutex>

namespace lorvane {

// Scripted network interfaces for tests: what setInterfaces() was given, at
// first the loopback interface alone.
//
// Threads: every method may be called from any thread.
class HeadlessNetworkInterfaces final : public NetworkInterfaces {
public:
    HeadlessNetworkInterfaces();

    static NetworkInterface loopback();
    void setInterfaces(std::vector<NetworkInterface> interfaces);

    std::vector<NetworkInterface> interfaces() override;

private:
    std::mutex mutex_;
    std::vector<NetworkInterface> interfaces_;
};

}
