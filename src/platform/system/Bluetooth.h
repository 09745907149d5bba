#pragma once

#include "platform/core/Error.h"

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The power state of the Bluetooth radio.
enum class BluetoothPower {
    Unavailable, // the machine has no Bluetooth adapter
    On,
    Off,
    Unknown, // an adapter exists but its state cannot be read
};

// Whether this program may switch the radio.
enum class BluetoothAuthorization {
    NotDetermined,
    Restricted, // the system offers no way to switch it
    Denied,     // the system does not allow this program to switch it
    Allowed,
};

// The Bluetooth radio and the input devices connected through it.
//
// Threads: every method may be called from any thread; each call reads afresh.
class Bluetooth {
public:
    // Errors of requestPower(): the code is the system's error number.
    static constexpr const char* kErrorDomain = "lorvane.bluetooth";

    virtual ~Bluetooth();

    virtual BluetoothPower power() = 0;

    // Asks the system to switch the radio on or off. The switch may take a
    // moment: power() tells when it is done. False, with the error, when the
    // request itself was refused (no adapter, not allowed).
    [[nodiscard]] virtual bool requestPower(bool on, Error* error) = 0;

    virtual BluetoothAuthorization authorization() = 0;

    // The names of the keyboards and pointing devices connected through
    // Bluetooth now (empty names left as they are); nullopt when this cannot
    // be told.
    virtual std::optional<std::vector<std::string>> connectedInputDeviceNames() = 0;
};

}
