#pragma once

#include "platform/runtime/Runtime.h"

#include <memory>
#include <string>

namespace lorvane {

// A serial dispatch queue backed by one thread of its own and the steady
// clock. Tasks run one at a time in submission order (delayed tasks when they
// are due). Used by ThreadedRuntime for its serial queues, and directly by code
// that must run on real threads whatever runtime is installed (the logging
// queues, whose back-pressure blocks producers).
//
// Threads: every method may be called from any thread.
// Lifetime: destroying the queue from another thread runs every task already
// submitted that is due, drops delayed tasks that are not due, and joins the
// thread. Destroying it from its own thread (its last owner went away inside
// one of its tasks) drops every task not yet started; the thread ends when the
// running task returns, and for the rest of that task current() is null.
class ThreadQueue final : public DispatchQueue {
public:
    static std::shared_ptr<ThreadQueue> create(std::string label);
    ~ThreadQueue() override;

    const std::string& label() const override;
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    void sync(Task task) override;
    bool isCurrent() const override;

    // The ThreadQueue the calling code runs on, or null.
    static ThreadQueue* current();

    struct State;

private:
    explicit ThreadQueue(std::string label);
    std::shared_ptr<State> state_;
};

}
