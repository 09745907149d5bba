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

std::string processName()
{
    // Lives as long as the process, so this works while the process exits too.
    return program_invocation_short_name;
}

}
