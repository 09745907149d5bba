#include "platform/net/SocketWatcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace lorvane {

struct SocketWatcher::Core {
    ~Core()
    {
        ::close(epollDescriptor);
        ::close(wakeDescriptor);
    }

    void run();

    int epollDescriptor = -1;
    int wakeDescriptor = -1; // an eventfd that ends the wait when the watcher goes
    std::shared_ptr<DispatchQueue> queue;
    std::atomic<bool> stopping { false };
    std::thread thread;

    std::mutex mutex;
    // Guarded by `mutex`. Ids start at 1: 0 marks the wake descriptor.
    std::unordered_map<uint64_t, std::weak_ptr<SocketWatch::State>> watches;
    uint64_t nextId = 1;
};

struct SocketWatch::State {
    std::shared_ptr<SocketWatcher::Core> core;
    uint64_t id = 0;
    int descriptor = -1;
    SocketWatcher::Handler handler;

    std::mutex mutex;
    // Guarded by `mutex`.
    SocketInterest interest = SocketInterest::None;
    bool registered = false; // known to epoll
    bool queued = false;     // an event is on its way to the handler or in it
    bool cancelled = false;
};

namespace {

bool wantsReading(SocketInterest interest)
{
    return static_cast<uint8_t>(interest) & static_cast<uint8_t>(SocketInterest::Readable);
}

bool wantsWriting(SocketInterest interest)
{
    return static_cast<uint8_t>(interest) & static_cast<uint8_t>(SocketInterest::Writable);
}

// Registers the watch with epoll for its current interest, for one event at a
// time (EPOLLONESHOT: after an event the kernel reports nothing more until the
// registration is renewed here). A watch without interest is taken off
// entirely, since epoll reports errors and hang-ups even for an empty mask.
// Called with the state's mutex held. False when epoll refused.
bool arm(SocketWatch::State& state, int* errorCode)
{
    int epoll = state.core->epollDescriptor;
    if (state.interest == SocketInterest::None) {
        if (state.registered && ::epoll_ctl(epoll, EPOLL_CTL_DEL, state.descriptor, nullptr) != 0) {
            *errorCode = errno;
            return false;
        }
        state.registered = false;
        return true;
    }
    epoll_event event {};
    event.events = EPOLLONESHOT;
    if (wantsReading(state.interest))
        event.events |= EPOLLIN | EPOLLRDHUP;
    if (wantsWriting(state.interest))
        event.events |= EPOLLOUT;
    event.data.u64 = state.id;
    int operation = state.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(epoll, operation, state.descriptor, &event) != 0) {
        *errorCode = errno;
        return false;
    }
    state.registered = true;
    return true;
}

void deliver(const std::shared_ptr<SocketWatch::State>& state, uint32_t events)
{
    SocketReadiness readiness;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) {
            state->queued = false;
            return;
        }
        // Judged against the interest of now: it may have changed since the event.
        bool trouble = events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP);
        readiness.readable = wantsReading(state->interest) && (events & EPOLLIN || trouble);
        readiness.writable = wantsWriting(state->interest) && (events & EPOLLOUT || trouble);
    }
    if (readiness.readable || readiness.writable)
        state->handler(readiness);
    std::lock_guard lock(state->mutex);
    state->queued = false;
    if (!state->cancelled) {
        int ignored = 0;
        // Renewing a registration that exists cannot fail short of a broken
        // descriptor, which the owner meets on its next receive or send.
        (void)arm(*state, &ignored);
    }
}

}

void SocketWatcher::Core::run()
{
    constexpr int kBatch = 64;
    epoll_event events[kBatch];
    while (!stopping.load()) {
        int count = ::epoll_wait(epollDescriptor, events, kBatch, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return; // the epoll descriptor itself is broken: nothing more can be watched
        }
        for (int i = 0; i < count; ++i) {
            uint64_t id = events[i].data.u64;
            if (id == 0) {
                uint64_t ignored;
                (void)!::read(wakeDescriptor, &ignored, sizeof ignored);
                continue;
            }
            std::shared_ptr<SocketWatch::State> state;
            {
                std::lock_guard lock(mutex);
                auto found = watches.find(id);
                if (found != watches.end())
                    state = found->second.lock();
            }
            if (!state)
                continue;
            {
                std::lock_guard lock(state->mutex);
                if (state->cancelled || state->queued)
                    continue;
                state->queued = true;
            }
            uint32_t mask = events[i].events;
            queue->async([state, mask] { deliver(state, mask); });
        }
    }
}

// static
std::unique_ptr<SocketWatcher> SocketWatcher::create(std::shared_ptr<DispatchQueue> queue, Error* error)
{
    auto core = std::make_shared<Core>();
    core->queue = std::move(queue);
    core->epollDescriptor = ::epoll_create1(EPOLL_CLOEXEC);
    if (core->epollDescriptor < 0) {
        setError(error, Error::make("lorvane.net", errno, std::strerror(errno)));
        return nullptr;
    }
    core->wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (core->wakeDescriptor < 0) {
        setError(error, Error::make("lorvane.net", errno, std::strerror(errno)));
        return nullptr;
    }
    epoll_event wake {};
    wake.events = EPOLLIN;
    wake.data.u64 = 0;
    if (::epoll_ctl(core->epollDescriptor, EPOLL_CTL_ADD, core->wakeDescriptor, &wake) != 0) {
        setError(error, Error::make("lorvane.net", errno, std::strerror(errno)));
        return nullptr;
    }
    Core* raw = core.get();
    core->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<SocketWatcher>(new SocketWatcher(std::move(core)));
}

SocketWatcher::~SocketWatcher()
{
    core_->stopping.store(true);
    uint64_t one = 1;
    (void)!::write(core_->wakeDescriptor, &one, sizeof one);
    core_->thread.join();
}

std::unique_ptr<SocketWatch> SocketWatcher::watch(int descriptor, SocketInterest interest, Handler handler, Error* error)
{
    auto state = std::make_shared<SocketWatch::State>();
    state->core = core_;
    state->descriptor = descriptor;
    state->handler = std::move(handler);
    state->interest = interest;
    {
        std::lock_guard lock(core_->mutex);
        state->id = core_->nextId++;
        core_->watches.emplace(state->id, state);
    }
    int code = 0;
    bool armed;
    {
        std::lock_guard lock(state->mutex);
        armed = arm(*state, &code);
    }
    if (!armed) {
        std::lock_guard lock(core_->mutex);
        core_->watches.erase(state->id);
        setError(error, Error::make("lorvane.net", code, std::strerror(code)));
        return nullptr;
    }
    return std::unique_ptr<SocketWatch>(new SocketWatch(std::move(state)));
}

SocketWatch::~SocketWatch()
{
    cancel();
}

void SocketWatch::setInterest(SocketInterest interest)
{
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled || state_->interest == interest)
        return;
    state_->interest = interest;
    if (state_->queued)
        return; // renewed with the new interest once the handler has run
    int ignored = 0;
    (void)arm(*state_, &ignored);
}

void SocketWatch::cancel()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled)
            return;
        state_->cancelled = true;
        if (state_->registered)
            (void)::epoll_ctl(state_->core->epollDescriptor, EPOLL_CTL_DEL, state_->descriptor, nullptr);
        state_->registered = false;
    }
    std::lock_guard lock(state_->core->mutex);
    state_->core->watches.erase(state_->id);
}

}
