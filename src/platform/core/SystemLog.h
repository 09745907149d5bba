#pragma once

#include <functional>
#include <string>
#include <string_view>

// The system log (syslog), the stand-in for the platform's system-log client.
// Messages go out under the process's name with its process id, in the user
// facility. Where no system log daemon listens, they are dropped silently.
//
// Any thread may call any function.
namespace lorvane::systemlog {

// Priorities as the system log numbers them (the smaller, the more urgent).
enum class Priority : int {
    Critical = 2,
    Error = 3,
    Warning = 4,
    Notice = 5,
};

// Sends one message; the text goes out as data (never as a format).
void send(Priority priority, std::string_view text);

// Hands every message to `capture` instead of the system log; an empty
// function restores the system log.
void setCaptureForTesting(std::function<void(Priority, const std::string&)> capture);

}
