#include "platform/headless/HeadlessBluetooth.h"

#include <cerrno>

namespace lorvane {

void HeadlessBluetooth::setPower(BluetoothPower power)
{
    std::lock_guard lock(mutex_);
    power_ = power;
}

void HeadlessBluetooth::setSwitching(Switching switching)
{
    std::lock_guard lock(mutex_);
    switching_ = switching;
}

void HeadlessBluetooth::setAuthorization(BluetoothAuthorization authorization)
{
    std::lock_guard lock(mutex_);
    authorization_ = authorization;
}

void HeadlessBluetooth::setConnectedInputDeviceNames(std::optional<std::vector<std::string>> names)
{
    std::lock_guard lock(mutex_);
    inputDevices_ = std::move(names);
}

std::vector<bool> HeadlessBluetooth::powerRequests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

BluetoothPower HeadlessBluetooth::power()
{
    std::lock_guard lock(mutex_);
    return power_;
}

bool HeadlessBluetooth::requestPower(bool on, Error* error)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(on);
    if (power_ == BluetoothPower::Unavailable) {
        setError(error, Error::make(kErrorDomain, ENODEV, "This computer has no Bluetooth adapter."));
        return false;
    }
    if (switching_ == Switching::Refused) {
        setError(error, Error::make(kErrorDomain, EPERM, "Bluetooth cannot be switched."));
        return false;
    }
    if (switching_ == Switching::Follows)
        power_ = on ? BluetoothPower::On : BluetoothPower::Off;
    return true;
}

BluetoothAuthorization HeadlessBluetooth::authorization()
{
    std::lock_guard lock(mutex_);
    return authorization_;
}

std::optional<std::vector<std::string>> HeadlessBluetooth::connectedInputDeviceNames()
{
    std::lock_guard lock(mutex_);
    return inputDevices_;
}

}
