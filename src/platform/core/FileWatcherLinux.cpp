#include "platform/core/FileWatcher.h"

#include "platform/core/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr uint32_t kWatchedEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

}

struct FileWatcher::State {
    int inotifyDescriptor = -1;
    int stopDescriptor = -1;
    std::function<void()> handler;
    std::atomic<bool> stopped { false };
    std::thread thread;

    ~State()
    {
        if (inotifyDescriptor >= 0)
            ::close(inotifyDescriptor);
        if (stopDescriptor >= 0)
            ::close(stopDescriptor);
    }

    // Runs on the watcher's thread; `self` keeps the state alive when the
    // watcher was destroyed by its own handler and the thread was let go.
    static void run(std::shared_ptr<State> self)
    {
        alignas(struct inotify_event) char buffer[4096];
        pollfd descriptors[2] = { { self->inotifyDescriptor, POLLIN, 0 }, { self->stopDescriptor, POLLIN, 0 } };
        while (!self->stopped.load()) {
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
                    relevant |= (event->mask & kWatchedEvents) != 0;
                    at += sizeof(struct inotify_event) + event->len;
                }
            }
            if (relevant && !self->stopped.load())
                self->handler();
        }
    }
};

std::unique_ptr<FileWatcher> FileWatcher::create(const std::string& path, std::function<void()> handler, Error* error)
{
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->inotifyDescriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotifyDescriptor < 0) {
        setError(error, files::makeFileError("Could not watch the file.", errno, path));
        return nullptr;
    }
    if (::inotify_add_watch(state->inotifyDescriptor, path.c_str(), kWatchedEvents) < 0) {
        setError(error, files::makeFileError("Could not watch the file.", errno, path));
        return nullptr;
    }
    state->stopDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stopDescriptor < 0) {
        setError(error, files::makeFileError("Could not watch the file.", errno, path));
        return nullptr;
    }
    state->thread = std::thread(&State::run, state);
    return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::FileWatcher(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

FileWatcher::~FileWatcher()
{
    state_->stopped.store(true);
    uint64_t one = 1;
    while (::write(state_->stopDescriptor, &one, sizeof one) < 0 && errno == EINTR) { }
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();
    else
        state_->thread.join();
}

}
