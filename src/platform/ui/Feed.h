#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lorvane {

// Keeps a subscription to a Feed for as long as it lives (RAII, move-only).
// Destroying or reset()ing it ends the subscription; it may outlive its feed.
class FeedSubscription {
public:
    FeedSubscription() = default;
    FeedSubscription(FeedSubscription&&) noexcept = default;
    FeedSubscription& operator=(FeedSubscription&& other) noexcept
    {
        reset();
        active_ = std::move(other.active_);
        return *this;
    }
    FeedSubscription(const FeedSubscription&) = delete;
    FeedSubscription& operator=(const FeedSubscription&) = delete;
    ~FeedSubscription() { reset(); }

    void reset()
    {
        if (active_)
            *active_ = false;
        active_.reset();
    }
    bool isActive() const { return active_ && *active_; }

private:
    template <class...> friend class Feed;
    explicit FeedSubscription(std::shared_ptr<bool> active)
        : active_(std::move(active))
    {
    }

    std::shared_ptr<bool> active_;
};

// Events of one kind from the window system to whoever subscribed: the
// stand-in for the platform's notifications and observed properties
// ("an application was launched", "the screens changed").
//
// notify() calls every subscriber in subscription order. A subscriber ended
// during a notification (by itself or another) is not called from then on;
// one added during it first hears the next notification. Handlers may
// notify, subscribe and unsubscribe from inside.
//
// Threads: main thread only. The window system notifies on the main thread,
// on a later turn of the main loop than the call that caused the event.
// Borrowed: nothing; a handler is owned by the feed until its subscription ends.
template <class... Args> class Feed {
public:
    using Handler = std::function<void(const Args&...)>;

    Feed() = default;
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    [[nodiscard]] FeedSubscription subscribe(Handler handler)
    {
        prune();
        auto active = std::make_shared<bool>(true);
        entries_.push_back({ active, std::make_shared<Handler>(std::move(handler)) });
        return FeedSubscription(std::move(active));
    }

    // The window system's side: tells every subscriber.
    void notify(const Args&... args)
    {
        const std::vector<Entry> entries = entries_;
        for (const Entry& entry : entries) {
            if (*entry.active)
                (*entry.handler)(args...);
        }
        prune();
    }

private:
    struct Entry {
        std::shared_ptr<bool> active;
        std::shared_ptr<Handler> handler;
    };

    void prune()
    {
        std::erase_if(entries_, [](const Entry& entry) { return !*entry.active; });
    }

    std::vector<Entry> entries_;
};

}
