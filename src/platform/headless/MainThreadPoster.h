#pragma once

#include "platform/runtime/Runtime.h"

#include <functional>
#include <memory>
#include <utility>

namespace lorvane {

// Internal to the headless machine: posts tasks to the runtime's main queue
// (the feeds tell on a later turn of the main loop) and skips those still
// waiting when the poster is destroyed, so that no task outlives the object
// that posted it.
//
// Threads: main thread only.
class MainThreadPoster {
public:
    explicit MainThreadPoster(Runtime& runtime)
        : runtime_(runtime)
    {
    }
    ~MainThreadPoster() { *alive_ = false; }
    MainThreadPoster(const MainThreadPoster&) = delete;
    MainThreadPoster& operator=(const MainThreadPoster&) = delete;

    void post(std::function<void()> task)
    {
        runtime_.mainQueue().async([alive = alive_, task = std::move(task)] {
            if (*alive)
                task();
        });
    }

private:
    Runtime& runtime_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
