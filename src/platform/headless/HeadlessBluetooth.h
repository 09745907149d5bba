#pragma once

#include "platform/system/Bluetooth.h"

#include <mutex>

namespace lorvane {

// A scripted Bluetooth radio for tests. At first: an adapter that is on,
// switching allowed and followed at once, no input devices connected.
//
// Threads: every method may be called from any thread.
class HeadlessBluetooth final : public Bluetooth {
public:
    // How the simulated system answers a switch request.
    enum class Switching {
        Follows, // the radio takes the requested state
        Ignored, // the request is taken but the radio stays as it is
        Refused, // the request fails
    };

    // The script; setPower() is also how a test plays the user switching.
    void setPower(BluetoothPower power);
    void setSwitching(Switching switching);
    void setAuthorization(BluetoothAuthorization authorization);
    void setConnectedInputDeviceNames(std::optional<std::vector<std::string>> names);

    // Every requestPower() so far, with the state asked for.
    std::vector<bool> powerRequests();

    BluetoothPower power() override;
    [[nodiscard]] bool requestPower(bool on, Error* error) override;
    BluetoothAuthorization authorization() override;
    std::optional<std::vector<std::string>> connectedInputDeviceNames() override;

private:
    std::mutex mutex_;
    BluetoothPower power_ = BluetoothPower::On;
    Switching switching_ = Switching::Follows;
    BluetoothAuthorization authorization_ = BluetoothAuthorization::Allowed;
    std::optional<std::vector<std::string>> inputDevices_ = std::vector<std::string>();
    std::vector<bool> requests_;
};

}
