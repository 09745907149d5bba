#pragma once

#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lorvane {

// Named notifications between parts of the program that do not know each
// other ("requestQuitNotification", "detectedSIGSTOP", ...): the stand-in for
// the platform's notification centre.
//
// post() delivers synchronously on the posting thread, to every matching
// observer in registration order, before it returns. An observer matches when
// its name is the notification's name (or it observes every name) and its
// sender is the notification's sender (or it observes every sender).
//
// Threads: registering, removing and posting may happen on any thread. A
// delivery works on the observers registered when post() began: an observer
// added during a delivery first hears the next post, and an observer removed
// during a delivery (by itself, by another observer or by another thread)
// is not called from then on. Observers may post, register and remove from
// inside their handler. A handler already running on another thread when its
// observation is removed may still finish: a handler whose captures die with
// its owner must be removed on the thread that posts to it.
//
// Borrowed: the sender is an opaque identity, never dereferenced; it only has
// to stay unique while notifications carry it. The handler is owned by the
// centre until its observation is removed.
class NotificationCenter {
public:
    struct Notification {
        std::string name;
        Value userInfo; // a dictionary, or Null when the poster gave none
        const void* sender = nullptr;
    };
    using Handler = std::function<void(const Notification&)>;

    // Keeps an observer registered for as long as it lives (RAII); move-only.
    // Destroying or reset()ing it removes the observer. Safe to outlive the
    // centre.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept;
        Observation& operator=(Observation&&) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation();

        void reset();
        bool isActive() const;

    private:
        friend class NotificationCenter;
        struct Entry;
        struct Registry;
        Observation(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry);
        std::weak_ptr<Registry> registry_;
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre. Tests create centres of their own instead.
    static NotificationCenter& defaultCenter();

    // Observes `name` (the empty name: every name) from `sender` (null: any
    // sender).
    [[nodiscard]] Observation addObserver(std::string name, const void* sender, Handler handler);

    void post(std::string_view name, Value userInfo = {}, const void* sender = nullptr);

private:
    std::shared_ptr<Observation::Registry> registry_;
};

}
