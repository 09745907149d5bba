#include "platform/system/PowerSourcesLinux.h"

#include "platform/core/Files.h"
#include "platform/net/SocketWatcher.h"
#include "platform/system/LinuxFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane {
namespace {

// The kernel's own multicast group of device events (udev re-sends them on another).
constexpr uint32_t kKernelUeventGroup = 1;
constexpr std::string_view kPowerSupplySubsystem = "SUBSYSTEM=power_supply";
// A supply folder's files written, or supplies added and removed.
constexpr uint32_t kSupplyEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_TO;
constexpr uint32_t kClassEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

std::optional<double> readNumber(const std::string& path)
{
    std::string text = linuxfiles::readTrimmed(path);
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

// The charge in energy (microwatt hours) or, where the battery counts it so,
// in charge (microampere hours), else the capacity in percent; the time to
// empty from the present draw while it discharges.
void readCharge(const std::string& folder, PowerSource& source)
{
    for (const char* unit : { "energy", "charge" }) {
        std::optional<double> now = readNumber(folder + unit + "_now");
        std::optional<double> full = readNumber(folder + unit + "_full");
        if (now && full) {
            source.currentCapacity = now;
            source.maxCapacity = full;
            std::optional<double> draw = readNumber(folder + (std::string(unit) == "energy" ? "power_now" : "current_now"));
            if (draw && *draw > 0 && linuxfiles::readTrimmed(folder + "status") == "Discharging")
                source.secondsToEmpty = *now / *draw * 3600;
            return;
        }
    }
    if (std::optional<double> percent = readNumber(folder + "capacity")) {
        source.currentCapacity = percent;
        source.maxCapacity = 100;
    }
}

// Reads every waiting device event; whether one concerns a power supply.
// An event is "ACTION@DEVPATH" and then "KEY=VALUE" fields, each ended by NUL.
bool readPowerSupplyUevents(int descriptor)
{
    bool relevant = false;
    char buffer[8192];
    for (;;) {
        const ssize_t length = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return relevant;
        const std::string_view message(buffer, static_cast<size_t>(length));
        for (size_t at = 0; at < message.size();) {
            const size_t end = std::min(message.find('\0', at), message.size());
            relevant |= message.substr(at, end - at) == kPowerSupplySubsystem;
            at = end + 1;
        }
    }
}

// Drains the inotify descriptor; whether anything was there.
bool readFileEvents(int descriptor)
{
    alignas(struct inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return any;
        any = true;
    }
}

// The kernel's device events of power supplies (a socket of the kernel's
// event group: every plug, unplug and change of charge or state the kernel
// announces), and the supply files of the power-supply folder written (where
// the folder is an ordinary one, such as a test's tree imitating the
// kernel's), both waited for by one SocketWatcher whose queue is the observer's.
class PowerSourceObservationLinux final : public PowerSourceObservation {
public:
    PowerSourceObservationLinux(std::string folder, int ueventSocket, int inotifyDescriptor,
        std::unique_ptr<SocketWatcher> watcher)
        : folder_(std::move(folder))
        , ueventSocket_(ueventSocket)
        , inotifyDescriptor_(inotifyDescriptor)
        , watcher_(std::move(watcher))
    {
    }

    ~PowerSourceObservationLinux() override
    {
        for (auto& watch : watches_)
            watch->cancel();
        watches_.clear();
        watcher_.reset();
        if (ueventSocket_ >= 0)
            ::close(ueventSocket_);
        if (inotifyDescriptor_ >= 0)
            ::close(inotifyDescriptor_);
    }

    [[nodiscard]] bool start(Task handler, Error* error)
    {
        auto shared = std::make_shared<Task>(std::move(handler));
        if (ueventSocket_ >= 0) {
            auto watch = watcher_->watch(
                ueventSocket_, SocketInterest::Readable,
                [descriptor = ueventSocket_, shared](SocketReadiness) {
                    if (readPowerSupplyUevents(descriptor))
                        (*shared)();
                },
                error);
            if (!watch)
                return false;
            watches_.push_back(std::move(watch));
        }
        if (inotifyDescriptor_ >= 0) {
            watchSupplyFolders(inotifyDescriptor_, folder_);
            auto watch = watcher_->watch(
                inotifyDescriptor_, SocketInterest::Readable,
                [descriptor = inotifyDescriptor_, folder = folder_, shared](SocketReadiness) {
                    if (!readFileEvents(descriptor))
                        return;
                    // A supply that came meanwhile is watched from now on.
                    watchSupplyFolders(descriptor, folder);
                    (*shared)();
                },
                error);
            if (!watch)
                return false;
            watches_.push_back(std::move(watch));
        }
        return true;
    }

    static void watchSupplyFolders(int descriptor, const std::string& folder)
    {
        (void)::inotify_add_watch(descriptor, folder.c_str(), kClassEvents);
        for (const std::string& name : linuxfiles::list(folder))
            (void)::inotify_add_watch(descriptor, (folder + name).c_str(), kSupplyEvents);
    }

private:
    std::string folder_;
    int ueventSocket_;
    int inotifyDescriptor_;
    std::unique_ptr<SocketWatcher> watcher_;
    std::vector<std::unique_ptr<SocketWatch>> watches_;
};

// A socket of the kernel's device events; -1 when the system gives none
// (errno tells why).
int openUeventSocket()
{
    const int descriptor = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (descriptor < 0)
        return -1;
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelUeventGroup;
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        const int saved = errno;
        ::close(descriptor);
        errno = saved;
        return -1;
    }
    return descriptor;
}

}

PowerSourcesLinux::PowerSourcesLinux(SystemRoots roots)
    : roots_(std::move(roots))
{
    if (const char* sys = std::getenv(kSysEnvironmentVariable); sys && *sys)
        roots_.sys = sys;
}

std::vector<PowerSource> PowerSourcesLinux::sources()
{
    std::string folder = roots_.sys + "/class/power_supply/";
    std::vector<std::string> names = linuxfiles::list(folder);
    std::sort(names.begin(), names.end());
    std::vector<PowerSource> sources;
    for (const auto& name : names) {
        std::string type = linuxfiles::readTrimmed(folder + name + "/type");
        if (type.empty())
            continue;
        PowerSource source;
        source.name = name;
        if (type == "Battery")
            source.kind = linuxfiles::readTrimmed(folder + name + "/scope") == "Device"
                ? PowerSource::Kind::DeviceBattery
                : PowerSource::Kind::InternalBattery;
        else if (type == "Mains" || type == "USB" || type == "Wireless")
            source.kind = PowerSource::Kind::ExternalPower;
        // Supplies that do not say whether they are present are.
        source.present = linuxfiles::readTrimmed(folder + name + "/present") != "0";
        if (source.kind == PowerSource::Kind::ExternalPower)
            source.online = linuxfiles::readTrimmed(folder + name + "/online") == "1";
        if (source.kind == PowerSource::Kind::InternalBattery || source.kind == PowerSource::Kind::DeviceBattery)
            readCharge(folder + name + "/", source);
        sources.push_back(std::move(source));
    }
    return sources;
}

}

namespace lorvane {

std::unique_ptr<PowerSourceObservation> PowerSourcesLinux::observeChanges(
    std::shared_ptr<DispatchQueue> queue, Task handler, Error* error)
{
    const std::string folder = roots_.sys + "/class/power_supply/";
    const int ueventSocket = openUeventSocket();
    const int ueventErrno = errno;
    const int inotifyDescriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ueventSocket < 0 && inotifyDescriptor < 0) {
        setError(error, files::makeFileError("Power source changes cannot be observed.", ueventErrno, folder));
        return nullptr;
    }
    auto watcher = SocketWatcher::create(std::move(queue), error);
    if (!watcher) {
        if (ueventSocket >= 0)
            ::close(ueventSocket);
        if (inotifyDescriptor >= 0)
            ::close(inotifyDescriptor);
        return nullptr;
    }
    auto observation = std::make_unique<PowerSourceObservationLinux>(
        folder, ueventSocket, inotifyDescriptor, std::move(watcher));
    if (!observation->start(std::move(handler), error))
        return nullptr;
    return observation;
}

}
