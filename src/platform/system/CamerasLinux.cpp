#include "platform/system/CamerasLinux.h"

#include "platform/core/Files.h"
#include "platform/system/LinuxFiles.h"
#include "platform/system/QueuedHandler.h"
#include "platform/system/V4l2Devices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <thread>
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
template <size_t N>
std::string fieldText(const uint8_t (&field)[N])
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

// The observation's state, shared by its thread and the observation object.
struct ObservationState {
    int inotifyDescriptor = -1;
    int stopDescriptor = -1;
    std::shared_ptr<QueuedHandler> handler;
    std::thread thread;

    ~ObservationState()
    {
        if (inotifyDescriptor >= 0)
            ::close(inotifyDescriptor);
        if (stopDescriptor >= 0)
            ::close(stopDescriptor);
    }

    // On the observation's thread.
    static void watch(const std::shared_ptr<ObservationState>& self)
    {
        alignas(struct inotify_event) char buffer[4096];
        pollfd descriptors[2] = { { self->inotifyDescriptor, POLLIN, 0 }, { self->stopDescriptor, POLLIN, 0 } };
        for (;;) {
            int ready = ::poll(descriptors, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (descriptors[1].revents & POLLIN))
                return;
            bool relevant = false;
            for (;;) {
                ssize_t length = ::read(self->inotifyDescriptor, buffer, sizeof buffer);
                if (length <= 0)
                    break;
                for (char* at = buffer; at < buffer + length;) {
                    auto* event = reinterpret_cast<struct inotify_event*>(at);
                    // A full event queue may have lost a camera's event.
                    relevant |= (event->mask & IN_Q_OVERFLOW) != 0
                        || (event->len > 0 && nodeNumber(event->name).has_value());
                    at += sizeof(struct inotify_event) + event->len;
                }
            }
            if (relevant)
                self->handler->request();
        }
    }
};

class CameraObservationLinux final : public CameraObservation {
public:
    explicit CameraObservationLinux(std::shared_ptr<ObservationState> state)
        : state_(std::move(state))
    {
    }

    ~CameraObservationLinux() override
    {
        state_->handler->stop();
        uint64_t one = 1;
        while (::write(state_->stopDescriptor, &one, sizeof one) < 0 && errno == EINTR) { }
        state_->thread.join();
    }

private:
    std::shared_ptr<ObservationState> state_;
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
    auto state = std::make_shared<ObservationState>();
    state->handler = QueuedHandler::create(std::move(queue), std::move(handler));
    state->inotifyDescriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotifyDescriptor < 0 || ::inotify_add_watch(state->inotifyDescriptor, roots_.dev.c_str(), kWatchedEvents) < 0) {
        setError(error, observationError(errno, roots_.dev));
        return nullptr;
    }
    state->stopDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stopDescriptor < 0) {
        setError(error, observationError(errno, roots_.dev));
        return nullptr;
    }
    state->thread = std::thread(&ObservationState::watch, state);
    return std::make_unique<CameraObservationLinux>(std::move(state));
}

}
