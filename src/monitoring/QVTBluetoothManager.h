#pragma once

#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// Switches the Bluetooth radio off for the exam session when the setting
// "disableBluetooth" asks for it (YES when absent), keeps it off by checking
// every 2 seconds, never strands a desktop computer without its Bluetooth
// keyboard or mouse, tells the application controller once (the notification
// kCouldNotBeDisabledNotification) when the system keeps refusing, and at the
// end switches the radio back on only when it was this program that switched
// it off. The radio is the platform's (rfkill on Linux).
//
// A radio whose state cannot be read is never taken for switched off: the
// enforcement tries to switch it off and, unable to see it off, answers
// kEnforcementRefused; the status reads "Unknown".
//
// Threads: every operation may be called from any thread. setPowered() blocks
// its caller for up to 2 seconds (kPowerPolls x kPowerPollInterval), and with
// it enforceDisabledForSession() and restoreStateAfterSession(): the
// application controller enforces on a global queue. The watch runs on its
// own serial queue (kQueueLabel); the notification is posted on the main
// queue through the default notification centre.
// Lifetime: class-level state for the whole process.
class QVTBluetoothManager {
public:
    // Results of enforceDisabledForSession().
    static constexpr int64_t kEnforcementAllowed = 0; // the setting allows Bluetooth; nothing done
    static constexpr int64_t kEnforcementNoHardware = 1; // no Bluetooth adapter
    static constexpr int64_t kEnforcementAlreadyOff = 2; // the radio was off (watch started)
    static constexpr int64_t kEnforcementTurnedOff = 3; // this program switched it off (watch started)
    static constexpr int64_t kEnforcementInputDevicesVeto = 4; // left on: a desktop's keyboard or mouse uses it
    static constexpr int64_t kEnforcementRefused = 5; // the system did not switch it off (watch started)

    static constexpr const char* kCouldNotBeDisabledNotification = "QVTBluetoothCouldNotBeDisabledNotification";
    static constexpr const char* kQueueLabel = "org.tarnwick.bluetooth-watch";
    static constexpr Duration kWatchInterval = std::chrono::seconds(2);
    static constexpr Duration kWatchLeeway = std::chrono::milliseconds(500);
    static constexpr Duration kPowerPollInterval = std::chrono::milliseconds(100);
    static constexpr int kPowerPolls = 20;
    // Refusals in a row during the watch after which the notification is posted.
    static constexpr uint64_t kFailuresBeforeNotification = 3;

    // Whether the machine has a Bluetooth adapter.
    static bool hardwareAvailable();
    // Whether the radio is known to be on.
    static bool isPoweredOn();
    // Asks for the state and waits until the radio shows it, polling every
    // kPowerPollInterval at most kPowerPolls times; whether it does.
    static bool setPowered(bool on);
    static bool authorizationDenied();
    // "not determined (prompt pending)", "restricted", "denied" or "allowed".
    static std::string authorizationDescription();
    // Whether the machine has an internal battery, and with it a keyboard and
    // pointing device of its own; determined once.
    static bool hasBuiltInInputDevices();
    // The Bluetooth input devices that veto switching off: none on a portable
    // machine, else connectedInputDeviceNames().
    static std::vector<std::string> blockingInputDeviceNames();
    // The names of the connected Bluetooth keyboards and pointing devices
    // ("unnamed device" for an empty name); one "unknown device" when they
    // cannot be told, so that a desktop is taken to depend on them.
    static std::vector<std::string> connectedInputDeviceNames();

    // Applies the setting at the start of an exam session; one of the
    // kEnforcement results. Results 2, 3 and 5 start the watch.
    static int64_t enforceDisabledForSession();

    // The watch: every kWatchInterval (the first after one interval) the
    // radio, found on, is switched off again unless input devices veto.
    static void startWatching();
    static void stopWatching();
    // One check of the watch; nothing when no watch runs.
    static void reassertDisabled();

    // Stops the watch and switches the radio back on when this program
    // switched it off.
    static void restoreStateAfterSession();

    // The advice for the candidate after results 4 and 5; nullopt otherwise.
    static std::optional<std::string> candidateAdviceForEnforcement(int64_t result);
    // "Unavailable", "On", "Off (disabled by QVT)", "Off", or "Unknown" when
    // the state cannot be read; for the log.
    static std::string statusDescription();

    // Ends the watch and forgets every state, the notification posted included.
    static void resetForTesting();
};

}
