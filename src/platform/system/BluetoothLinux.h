#pragma once

#include "platform/system/Bluetooth.h"
#include "platform/system/SystemRoots.h"

namespace lorvane {

// Bluetooth through the kernel's radio switches (rfkill). The state comes
// from /sys/class/rfkill (readable by everyone): the radio is on when every
// Bluetooth switch is unblocked, off when any is blocked. Switching writes a
// change-all request for Bluetooth to /dev/rfkill, which needs write access
// to it (the desktop usually grants it to the user at the seat).
//
// Connected input devices are the kernel's input devices on the Bluetooth
// bus (/sys/class/input/input*/id/bustype 0005, classic and Low Energy
// alike) whose keys include letters (a keyboard) or that report a pointer
// (relative X and Y, or absolute X and Y with a button or touch): they exist
// only while the device is connected.
class BluetoothLinux final : public Bluetooth {
public:
    explicit BluetoothLinux(SystemRoots roots = {});

    BluetoothPower power() override;
    [[nodiscard]] bool requestPower(bool on, Error* error) override;
    BluetoothAuthorization authorization() override;
    std::optional<std::vector<std::string>> connectedInputDeviceNames() override;

private:
    SystemRoots roots_;
};

}
