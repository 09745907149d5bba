#include "platform/runtime/ProcessInfo.h"

#include <cerrno>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace lorvane::processinfo {

uint32_t currentThreadID()
{
    // One system call per thread: the id never changes while the thread lives.
    thread_local const uint32_t tThreadID = static_cast<uint32_t>(gettid());
    return tThreadID;
}

namespace {

std::string systemThreadName()
{
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

// The calling thread's name once asked for; nullopt before.
thread_local std::optional<std::string> tThreadName;

}

const std::string& currentThreadName()
{
    if (!tThreadName)
        tThreadName = systemThreadName();
    return *tThreadName;
}

void setCurrentThreadName(const std::string& name)
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    tThreadName = systemThreadName();
}

uint32_t processID()
{
    return static_cast<uint32_t>(getpid());
}

std::string processName()
{
    // Lives as long as the process, so this works while the process exits too.
    return program_invocation_short_name;
}

}
