#include "platform/core/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace lorvane::systemlog {

namespace {

struct State {
    std::mutex mutex;
    std::function<void(Priority, const std::string&)> capture;
};

State& state()
{
    // Never destroyed: loggers may still send while the process exits.
    static State* instance = new State;
    return *instance;
}

}

void send(Priority priority, std::string_view text)
{
    std::string message(text);
    {
        std::lock_guard lock(state().mutex);
        if (state().capture) {
            state().capture(priority, message);
            return;
        }
    }
    // The identity defaults to the process name; LOG_PID adds the process id.
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(nullptr, LOG_PID, LOG_USER); });
    ::syslog(static_cast<int>(priority), "%s", message.c_str());
}

void setCaptureForTesting(std::function<void(Priority, const std::string&)> capture)
{
    std::lock_guard lock(state().mutex);
    state().capture = std::move(capture);
}

}
