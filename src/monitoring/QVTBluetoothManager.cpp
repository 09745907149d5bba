#include "monitoring/QVTBluetoothManager.h"

#include "logging/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/system/Bluetooth.h"
#include "platform/system/PowerSources.h"
#include "platform/system/System.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lorvane {

namespace {

struct State {
    // The watch; guarded by `mutex`, which is never held while the radio is
    // switched (that blocks) or a check runs.
    std::mutex mutex;
    std::shared_ptr<DispatchQueue> queue;
    std::unique_ptr<Timer> timer;

    std::atomic<bool> qvtTurnedBluetoothOff { false };
    std::atomic<uint64_t> reenableAttempts { 0 };
    std::atomic<bool> radioWasOffLastTick { false };
    std::atomic<uint64_t> consecutiveFailures { 0 };
    std::atomic<bool> failureReported { false };
    std::atomic<bool> inputDeviceHoldLogged { false };
    // -1 unknown, else 0 or 1.
    std::atomic<int> portable { -1 };
};

State& state()
{
    static State instance;
    return instance;
}

Bluetooth& radio()
{
    return System::shared().bluetooth();
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

bool watchRuns()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.timer != nullptr;
}

// The radio neither on nor unreadable: off, or no adapter (left) at all.
bool radioIsOff(BluetoothPower power)
{
    return power == BluetoothPower::Off || power == BluetoothPower::Unavailable;
}

}

// static
bool QVTBluetoothManager::hardwareAvailable()
{
    return radio().power() != BluetoothPower::Unavailable;
}

// static
bool QVTBluetoothManager::isPoweredOn()
{
    return radio().power() == BluetoothPower::On;
}

// static
bool QVTBluetoothManager::setPowered(bool on)
{
    Bluetooth& bluetooth = radio();
    Error error;
    if (!bluetooth.requestPower(on, &error))
        return false;
    BluetoothPower wanted = on ? BluetoothPower::On : BluetoothPower::Off;
    for (int poll = 0; poll < kPowerPolls; ++poll) {
        if (bluetooth.power() == wanted)
            return true;
        Runtime::shared().sleepFor(kPowerPollInterval);
    }
    return bluetooth.power() == wanted;
}

// static
bool QVTBluetoothManager::authorizationDenied()
{
    BluetoothAuthorization authorization = radio().authorization();
    return authorization == BluetoothAuthorization::Restricted || authorization == BluetoothAuthorization::Denied;
}

// static
std::string QVTBluetoothManager::authorizationDescription()
{
    switch (radio().authorization()) {
    case BluetoothAuthorization::NotDetermined:
        return "not determined (prompt pending)";
    case BluetoothAuthorization::Restricted:
        return "restricted";
    case BluetoothAuthorization::Denied:
        return "denied";
    case BluetoothAuthorization::Allowed:
        return "allowed";
    }
    return "unknown";
}

// static
bool QVTBluetoothManager::hasBuiltInInputDevices()
{
    State& s = state();
    int portable = s.portable.load();
    if (portable < 0) {
        portable = System::shared().powerSources().hasInternalBattery() ? 1 : 0;
        s.portable.store(portable);
    }
    return portable == 1;
}

// static
std::vector<std::string> QVTBluetoothManager::blockingInputDeviceNames()
{
    if (hasBuiltInInputDevices())
        return {};
    return connectedInputDeviceNames();
}

// static
std::vector<std::string> QVTBluetoothManager::connectedInputDeviceNames()
{
    std::optional<std::vector<std::string>> devices = radio().connectedInputDeviceNames();
    if (!devices) {
        DDLogWarn("IOBluetoothDevice unavailable; cannot check for Bluetooth input devices");
        return { "unknown device" };
    }
    for (auto& name : *devices) {
        if (name.empty())
            name = "unnamed device";
    }
    return *devices;
}

// static
int64_t QVTBluetoothManager::enforceDisabledForSession()
{
    if (!QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey("disableBluetooth"), true)) {
        DDLogInfo("Settings allow Bluetooth to stay on");
        return kEnforcementAllowed;
    }
    BluetoothPower power = radio().power();
    if (power == BluetoothPower::Unavailable) {
        DDLogInfo("No Bluetooth hardware on this Mac");
        return kEnforcementNoHardware;
    }
    DDLogInfo("Bluetooth permission for QVT: %s; %s", authorizationDescription().c_str(),
        hasBuiltInInputDevices() ? "portable Mac, Bluetooth input devices do not veto"
                                 : "desktop Mac, Bluetooth input devices veto");
    int64_t result;
    if (power == BluetoothPower::Off) {
        DDLogInfo("Bluetooth was already off when the exam started");
        result = kEnforcementAlreadyOff;
    } else {
        // On, or unreadable: only a radio seen off counts as off.
        std::vector<std::string> blocking = blockingInputDeviceNames();
        if (!blocking.empty()) {
            DDLogError("Not disabling Bluetooth: it is carrying the input device(s) %s. Turning the radio off would "
                       "leave this Mac with no keyboard or mouse.",
                joined(blocking).c_str());
            return kEnforcementInputDevicesVeto;
        }
        if (setPowered(false)) {
            state().qvtTurnedBluetoothOff.store(true);
            DDLogInfo("Bluetooth disabled for this exam session");
            result = kEnforcementTurnedOff;
        } else {
            DDLogError("macOS refused to disable Bluetooth");
            result = kEnforcementRefused;
        }
    }
    startWatching();
    return result;
}

// static
void QVTBluetoothManager::startWatching()
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.timer)
            return;
        if (!s.queue)
            s.queue = Runtime::shared().createSerialQueue(kQueueLabel);
        s.timer = Runtime::shared().scheduleQueueTimer(
            *s.queue, kWatchInterval, kWatchInterval, kWatchLeeway, [] { reassertDisabled(); });
    }
    DDLogInfo("Watching Bluetooth every %.0f s; it stays off until QVT quits",
        std::chrono::duration<double>(kWatchInterval).count());
}

// static
void QVTBluetoothManager::stopWatching()
{
    State& s = state();
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard lock(s.mutex);
        timer = std::move(s.timer);
    }
    if (timer)
        timer->cancel();
}

// static
void QVTBluetoothManager::reassertDisabled()
{
    if (!watchRuns())
        return;
    State& s = state();
    if (radioIsOff(radio().power())) {
        s.radioWasOffLastTick.store(false);
        s.consecutiveFailures.store(0);
        s.inputDeviceHoldLogged.store(false);
        return;
    }
    std::vector<std::string> blocking = blockingInputDeviceNames();
    if (!blocking.empty()) {
        if (!s.inputDeviceHoldLogged.exchange(true))
            DDLogError("Bluetooth is on and carrying the input device(s) %s; leaving it on while they are connected "
                       "rather than stranding this Mac",
                joined(blocking).c_str());
        return;
    }
    s.inputDeviceHoldLogged.store(false);
    if (!s.radioWasOffLastTick.exchange(true)) {
        uint64_t attempt = s.reenableAttempts.fetch_add(1) + 1;
        DDLogError("Bluetooth was switched on during the exam (attempt %llu); switching it off again",
            static_cast<unsigned long long>(attempt));
    }
    if (setPowered(false)) {
        s.radioWasOffLastTick.store(false);
        s.consecutiveFailures.store(0);
        DDLogInfo("Bluetooth switched off again");
        return;
    }
    uint64_t failures = s.consecutiveFailures.fetch_add(1) + 1;
    if (failures <= kFailuresBeforeNotification)
        DDLogError("Could not switch Bluetooth off again (%llu in a row); retrying",
            static_cast<unsigned long long>(failures));
    if (failures >= kFailuresBeforeNotification && !s.failureReported.exchange(true)) {
        Runtime::shared().mainQueue().async(
            [] { NotificationCenter::defaultCenter().post(kCouldNotBeDisabledNotification); });
    }
}

// static
void QVTBluetoothManager::restoreStateAfterSession()
{
    stopWatching();
    if (!state().qvtTurnedBluetoothOff.exchange(false))
        return;
    if (setPowered(true))
        DDLogInfo("Bluetooth switched back on after the exam session");
    else
        DDLogError("Could not switch Bluetooth back on; the candidate has to re-enable it");
}

// static
std::optional<std::string> QVTBluetoothManager::candidateAdviceForEnforcement(int64_t result)
{
    if (result == kEnforcementInputDevicesVeto)
        return "Bluetooth has to be switched off during the exam, but this computer is using it for "
            + joined(connectedInputDeviceNames())
            + ". Connect a wired keyboard and mouse, switch Bluetooth off in the system settings, then start the exam "
              "again.";
    if (result == kEnforcementRefused) {
        if (authorizationDenied())
            return std::string("Bluetooth has to be switched off during the exam and QVT is not allowed to control it. "
                               "Please switch Bluetooth off in the system settings.");
        return std::string("Bluetooth has to be switched off during the exam and QVT was not able to switch it off. "
                           "Please switch Bluetooth off in the system settings before continuing.");
    }
    return std::nullopt;
}

// static
std::string QVTBluetoothManager::statusDescription()
{
    switch (radio().power()) {
    case BluetoothPower::Unavailable:
        return "Unavailable";
    case BluetoothPower::On:
        return "On";
    case BluetoothPower::Off:
        return state().qvtTurnedBluetoothOff.load() ? "Off (disabled by QVT)" : "Off";
    case BluetoothPower::Unknown:
        return "Unknown";
    }
    return "Unknown";
}

// static
void QVTBluetoothManager::resetForTesting()
{
    stopWatching();
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.queue.reset();
    }
    s.qvtTurnedBluetoothOff.store(false);
    s.reenableAttempts.store(0);
    s.radioWasOffLastTick.store(false);
    s.consecutiveFailures.store(0);
    s.failureReported.store(false);
    s.inputDeviceHoldLogged.store(false);
    s.portable.store(-1);
}

}
