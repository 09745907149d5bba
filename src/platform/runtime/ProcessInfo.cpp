#include "platform/runtime/ProcessInfo.h"

#include <cerrno>
#include <pthread.h>
#include <unistd.h>

namespace lorvane::processinfo {

uint32_t currentThreadID()
{
    // One system call per thread: the id never changes while the thread lives.
    thread_local const uint32_t tThreadID = static_cast<uint32_t>(gettid());
    return tThreadID;
}

std::string currentThreadName()
{
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

uint32_t processID()
{
    return static_cast<uint32_t>(getpid());
}

const std::string& processName()
{
    static const std::string name = program_invocation_short_name;
    return name;
}

}
