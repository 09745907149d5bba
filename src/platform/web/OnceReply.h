#pragma once

#include "platform/core/Assert.h"

#include <functional>
#include <optional>
#include <utility>

namespace lorvane {

// The answer to one question the engine asked (a navigation decision, a
// script dialog, a log-in): the stand-in for the platform's decision
// listeners and completion handlers.
//
// It is answered exactly once. The receiver may answer inside the call that
// handed it over or keep it and answer later (after the user chose). A reply
// that is destroyed without an answer gives the engine the answer it was made
// with for that case, `answerWhenDropped`: Ignore, Cancel, "no file", so that
// no engine ever waits for an answer that will not come. Answering twice, or
// answering a reply that was moved away, is a programming error (asserted).
//
//     void decideNavigation(Page& page, const NavigationAction& action,
//                           OnceReply<NavigationPolicy> reply) override
//     {
//         if (!allowed(action.request.url))
//             return; // dropped: Ignore
//         reply(NavigationPolicy::Use);
//     }
//
// Threads: main thread only; the engine's handler runs inside the answering
// (or dropping) call.
// Lifetime: owns the engine's handler; the handler must cope with the engine
// object it belongs to being gone (engines hold their state weakly).
template <class T> class OnceReply {
public:
    using Handler = std::function<void(T)>;

    // A reply that asks nothing: dropping it does nothing, answering asserts.
    OnceReply() = default;
    OnceReply(Handler handler, T answerWhenDropped)
        : handler_(std::move(handler))
        , answerWhenDropped_(std::move(answerWhenDropped))
    {
        LORVANE_ASSERT(handler_);
    }
    OnceReply(OnceReply&& other) noexcept
        : handler_(std::exchange(other.handler_, nullptr))
        , answerWhenDropped_(std::move(other.answerWhenDropped_))
    {
    }
    OnceReply& operator=(OnceReply&& other) noexcept
    {
        if (this != &other) {
            drop();
            handler_ = std::exchange(other.handler_, nullptr);
            answerWhenDropped_ = std::move(other.answerWhenDropped_);
        }
        return *this;
    }
    OnceReply(const OnceReply&) = delete;
    OnceReply& operator=(const OnceReply&) = delete;
    ~OnceReply() { drop(); }

    // Whether the answer is still owed.
    bool isPending() const { return static_cast<bool>(handler_); }

    void operator()(T answer)
    {
        LORVANE_ASSERT(handler_);
        Handler handler = std::exchange(handler_, nullptr);
        handler(std::move(answer));
    }

private:
    void drop()
    {
        if (!handler_)
            return;
        Handler handler = std::exchange(handler_, nullptr);
        handler(std::move(*answerWhenDropped_));
    }

    Handler handler_;
    std::optional<T> answerWhenDropped_;
};

// The answer to a question that has only one (a script alert was closed):
// dropping it counts as that answer.
template <> class OnceReply<void> {
public:
    using Handler = std::function<void()>;

    OnceReply() = default;
    explicit OnceReply(Handler handler)
        : handler_(std::move(handler))
    {
        LORVANE_ASSERT(handler_);
    }
    OnceReply(OnceReply&& other) noexcept
        : handler_(std::exchange(other.handler_, nullptr))
    {
    }
    OnceReply& operator=(OnceReply&& other) noexcept
    {
        if (this != &other) {
            drop();
            handler_ = std::exchange(other.handler_, nullptr);
        }
        return *this;
    }
    OnceReply(const OnceReply&) = delete;
    OnceReply& operator=(const OnceReply&) = delete;
    ~OnceReply() { drop(); }

    bool isPending() const { return static_cast<bool>(handler_); }

    void operator()()
    {
        LORVANE_ASSERT(handler_);
        Handler handler = std::exchange(handler_, nullptr);
        handler();
    }

private:
    void drop()
    {
        if (handler_)
            std::exchange(handler_, nullptr)();
    }

    Handler handler_;
};

}
