#include "platform/system/CamerasLinux.h"

#include "platform/core/Files.h"
#include "platform/net/SocketWatcher.h"
#include "platform/system/LinuxFiles.h"
#include "platform/system/V4l2Devices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <set>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr std::string_view kNodePrefix = "video";
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;

// "video12" => 12; nullopt for other names.
std::optional<uint64_t> nodeNumber(std::string_view name)
{
    if (!name.starts_with(kNodePrefix))
        return std::nullopt;
    return linuxfiles::parseUnsigned(name.substr(kNodePrefix.size()));
}

// A fixed-size text field of the kernel: up to its first NUL.
template <size_t N> std::string fieldText(const uint8_t (&field)[N])
{
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, ::strnlen(text, N));
}

std::optional<v4l2::NodeFacts> queryNode(const std::string& path)
{
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return std::nullopt;
    v4l2_capability capability {};
    int result;
    do {
        result = ::ioctl(descriptor, VIDIOC_QUERYCAP, &capability);
    } while (result < 0 && errno == EINTR);
    ::close(descriptor);
    if (result < 0)
        return std::nullopt;
    v4l2::NodeFacts facts;
    facts.driver = fieldText(capability.driver);
    facts.card = fieldText(capability.card);
    facts.busInfo = fieldText(capability.bus_info);
    facts.capabilities = capability.capabilities;
    facts.deviceCaps = capability.device_caps;
    return facts;
}

// An inotify descriptor on the device folder, watched by a SocketWatcher
// whose thread waits for it and whose queue is the observer's.
class CameraObservationLinux final : public CameraObservation {
public:
    CameraObservationLinux(int inotifyDescriptor, std::unique_ptr<SocketWatcher> watcher)
        : inotifyDescriptor_(inotifyDescriptor)
        , watcher_(std::move(watcher))
    {
    }

    ~CameraObservationLinux() override
    {
        if (watch_)
            watch_->cancel();
        watch_.reset();
        watcher_.reset();
        ::close(inotifyDescriptor_);
    }

    [[nodiscard]] bool start(Task handler, Error* error)
    {
        watch_ = watcher_->watch(
            inotifyDescriptor_, SocketInterest::Readable,
            [descriptor = inotifyDescriptor_, handler = std::move(handler)](SocketReadiness) {
                if (readRelevantEvents(descriptor))
                    handler();
            },
            error);
        return watch_ != nullptr;
    }

private:
    // Reads every waiting event; whether one concerns a video node.
    static bool readRelevantEvents(int descriptor)
    {
        alignas(struct inotify_event) char buffer[4096];
        bool relevant = false;
        for (;;) {
            ssize_t length = ::read(descriptor, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0)
                return relevant;
            for (char* at = buffer; at < buffer + length;) {
                auto* event = reinterpret_cast<struct inotify_event*>(at);
                // A full event queue may have lost a camera's event.
                relevant
                    |= (event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && nodeNumber(event->name).has_value());
                at += sizeof(struct inotify_event) + event->len;
            }
        }
    }

    int inotifyDescriptor_;
    std::unique_ptr<SocketWatcher> watcher_;
    std::unique_ptr<SocketWatch> watch_;
};

Error observationError(int errorNumber, const std::string& path)
{
    return files::makeFileError("Camera connections cannot be observed.", errorNumber, path);
}

}

CamerasLinux::CamerasLinux(SystemRoots roots)
    : roots_(std::move(roots))
{
}

std::vector<CameraDevice> CamerasLinux::cameras()
{
    std::vector<std::pair<uint64_t, std::string>> nodes;
    for (const auto& name : linuxfiles::list(roots_.dev)) {
        if (auto number = nodeNumber(name))
            nodes.emplace_back(*number, name);
    }
    std::sort(nodes.begin(), nodes.end());

    std::vector<CameraDevice> cameras;
    std::set<std::string> seenBusPositions;
    for (const auto& [number, name] : nodes) {
        std::string path = roots_.dev + "/" + name;
        auto facts = queryNode(path);
        if (!facts || !v4l2::capturesVideo(*facts))
            continue;
        if (!facts->busInfo.empty() && !seenBusPositions.insert(facts->busInfo).second)
            continue;
        CameraDevice camera;
        camera.name = facts->card;
        camera.uniqueID = facts->busInfo;
        camera.driver = facts->driver;
        camera.devicePath = path;
        camera.virtualDevice = v4l2::isVirtual(*facts);
        camera.builtIn = !camera.virtualDevice && v4l2::isBuiltIn(roots_.sys, name);
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

std::unique_ptr<CameraObservation> CamerasLinux::observeConnections(
    std::shared_ptr<DispatchQueue> queue, Task handler, Error* error)
{
    int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        setError(error, observationError(errno, roots_.dev));
        return nullptr;
    }
    if (::inotify_add_watch(descriptor, roots_.dev.c_str(), kWatchedEvents) < 0) {
        setError(error, observationError(errno, roots_.dev));
        ::close(descriptor);
        return nullptr;
    }
    auto watcher = SocketWatcher::create(std::move(queue), error);
    if (!watcher) {
        ::close(descriptor);
        return nullptr;
    }
    auto observation = std::make_unique<CameraObservationLinux>(descriptor, std::move(watcher));
    if (!observation->start(std::move(handler), error))
        return nullptr;
    return observation;
}

}
