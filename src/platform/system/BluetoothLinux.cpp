#include "platform/system/BluetoothLinux.h"

#include "platform/core/Files.h"
#include "platform/system/LinuxFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/rfkill.h>
#include <sstream>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr std::string_view kBluetoothBus = "0005"; // BUS_BLUETOOTH

// A capability bitmap of sysfs: words in hexadecimal, the most significant
// first, e.g. "120013" or "10000 0 0 0 7ff". Bit `bit` counted from the
// least significant bit of the last word.
bool hasBit(const std::string& bitmap, unsigned bit)
{
    std::vector<std::string> words;
    std::istringstream stream(bitmap);
    for (std::string word; stream >> word;)
        words.push_back(word);
    constexpr unsigned kBitsPerWord = sizeof(unsigned long) * 8;
    size_t wordIndex = bit / kBitsPerWord;
    if (wordIndex >= words.size())
        return false;
    const std::string& word = words[words.size() - 1 - wordIndex];
    unsigned long value = 0;
    auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (status != std::errc() || end != word.data() + word.size())
        return false;
    return (value >> (bit % kBitsPerWord)) & 1;
}

bool allBits(const std::string& bitmap, std::initializer_list<unsigned> bits)
{
    return std::all_of(bits.begin(), bits.end(), [&](unsigned bit) { return hasBit(bitmap, bit); });
}

bool anyBit(const std::string& bitmap, std::initializer_list<unsigned> bits)
{
    return std::any_of(bits.begin(), bits.end(), [&](unsigned bit) { return hasBit(bitmap, bit); });
}

Error bluetoothError(std::string description, int errorNumber, const std::string& path)
{
    return Error::make(
        Bluetooth::kErrorDomain, errorNumber, std::move(description), path + ": " + std::strerror(errorNumber));
}

}

BluetoothLinux::BluetoothLinux(SystemRoots roots)
    : roots_(std::move(roots))
{
}

BluetoothPower BluetoothLinux::power()
{
    std::string folder = roots_.sys + "/class/rfkill/";
    bool anySwitch = false;
    bool anyBlocked = false;
    for (const auto& name : linuxfiles::list(folder)) {
        if (linuxfiles::readTrimmed(folder + name + "/type") != "bluetooth")
            continue;
        std::string soft = linuxfiles::readTrimmed(folder + name + "/soft");
        std::string hard = linuxfiles::readTrimmed(folder + name + "/hard");
        if (soft.empty() || hard.empty())
            return BluetoothPower::Unknown;
        anySwitch = true;
        anyBlocked |= soft != "0" || hard != "0";
    }
    if (anySwitch)
        return anyBlocked ? BluetoothPower::Off : BluetoothPower::On;
    // An adapter without a radio switch: its power cannot be told here.
    return linuxfiles::list(roots_.sys + "/class/bluetooth").empty() ? BluetoothPower::Unavailable
                                                                     : BluetoothPower::Unknown;
}

bool BluetoothLinux::requestPower(bool on, Error* error)
{
    std::string path = roots_.dev + "/rfkill";
    if (power() == BluetoothPower::Unavailable) {
        setError(error, bluetoothError("This computer has no Bluetooth adapter.", ENODEV, path));
        return false;
    }
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        setError(error, bluetoothError("Bluetooth cannot be switched.", errno, path));
        return false;
    }
    // The first version of the request: every kernel takes it.
    rfkill_event request {};
    request.type = RFKILL_TYPE_BLUETOOTH;
    request.op = RFKILL_OP_CHANGE_ALL;
    request.soft = on ? 0 : 1;
    ssize_t written;
    do {
        written = ::write(descriptor, &request, RFKILL_EVENT_SIZE_V1);
    } while (written < 0 && errno == EINTR);
    int writeError = written < 0 ? errno : EIO;
    ::close(descriptor);
    if (written != RFKILL_EVENT_SIZE_V1) {
        setError(error, bluetoothError("Bluetooth cannot be switched.", writeError, path));
        return false;
    }
    return true;
}

BluetoothAuthorization BluetoothLinux::authorization()
{
    std::string path = roots_.dev + "/rfkill";
    if (::access(path.c_str(), W_OK) == 0)
        return BluetoothAuthorization::Allowed;
    return errno == ENOENT ? BluetoothAuthorization::Restricted : BluetoothAuthorization::Denied;
}

std::optional<std::vector<std::string>> BluetoothLinux::connectedInputDeviceNames()
{
    std::string folder = roots_.sys + "/class/input/";
    auto listed = files::listDirectory(folder, nullptr);
    if (!listed)
        return std::nullopt;
    std::vector<std::string> inputs;
    for (const auto& name : *listed) {
        if (name.starts_with("input"))
            inputs.push_back(name);
    }
    std::sort(inputs.begin(), inputs.end());

    std::vector<std::string> names;
    for (const auto& input : inputs) {
        std::string device = folder + input + "/";
        if (linuxfiles::readTrimmed(device + "id/bustype") != kBluetoothBus)
            continue;
        std::string events = linuxfiles::readTrimmed(device + "capabilities/ev");
        std::string keys = linuxfiles::readTrimmed(device + "capabilities/key");
        bool keyboard = hasBit(events, EV_KEY) && allBits(keys, { KEY_Q, KEY_A, KEY_Z });
        bool mouse
            = hasBit(events, EV_REL) && allBits(linuxfiles::readTrimmed(device + "capabilities/rel"), { REL_X, REL_Y });
        bool pointer = hasBit(events, EV_ABS)
            && allBits(linuxfiles::readTrimmed(device + "capabilities/abs"), { ABS_X, ABS_Y })
            && anyBit(keys, { BTN_LEFT, BTN_TOUCH });
        if (!keyboard && !mouse && !pointer)
            continue;
        // One device often has several input nodes of the same name.
        std::string deviceName = linuxfiles::readTrimmed(device + "name");
        if (std::find(names.begin(), names.end(), deviceName) == names.end())
            names.push_back(std::move(deviceName));
    }
    return names;
}

}
