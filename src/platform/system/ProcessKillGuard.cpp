#include "platform/system/ProcessKillGuard.h"

#include "platform/system/SessionService.h"

#include <cerrno>
#include <optional>
#include <set>

namespace lorvane::processkill {

bool isThisProgramOrItsDescendant(Processes& processes, int32_t pid)
{
    // A chain of parents ends at the first process (1) or a kernel thread (0);
    // the bound only stops a table that changes under the walk from looping.
    constexpr int kMaximumDepth = 4096;
    int32_t self = processes.currentProcessID();
    int32_t current = pid;
    for (int depth = 0; depth < kMaximumDepth && current > 1; ++depth) {
        if (current == self)
            return true;
        std::optional<int32_t> parent = processes.parentProcessID(current);
        if (!parent)
            return false;
        current = *parent;
    }
    return false;
}

std::vector<int32_t> startersOf(Processes& processes, int32_t pid)
{
    constexpr int kMaximumDepth = 4096;
    std::set<int32_t> programAndItsStarters;
    for (int32_t current = processes.currentProcessID(); current > 1 && programAndItsStarters.size() < kMaximumDepth;) {
        programAndItsStarters.insert(current);
        std::optional<int32_t> parent = processes.parentProcessID(current);
        if (!parent)
            break;
        current = *parent;
    }
    std::vector<int32_t> starters;
    std::optional<int32_t> parent = processes.parentProcessID(pid);
    while (parent && *parent > 1 && starters.size() < kMaximumDepth) {
        const int32_t starter = *parent;
        if (programAndItsStarters.contains(starter) || sessionservice::isSessionService(processes, starter))
            break;
        std::optional<uint32_t> owner = processes.effectiveUserID(starter);
        if (!owner || *owner != processes.currentUserID())
            break;
        starters.push_back(starter);
        parent = processes.parentProcessID(starter);
    }
    return starters;
}

SignalResult killProcessOfCurrentUser(
    Processes& processes, int32_t pid, std::string_view expectedExecutablePath, Descendants descendants)
{
    if (pid < 1)
        return SignalResult { EINVAL };
    if (pid == processes.currentProcessID())
        return SignalResult { EPERM };
    if (descendants == Descendants::Spare && isThisProgramOrItsDescendant(processes, pid))
        return SignalResult { EPERM };
    if (sessionservice::isSessionService(processes, pid))
        return SignalResult { EPERM };
    std::optional<uint32_t> owner = processes.effectiveUserID(pid);
    if (!owner)
        return SignalResult { ESRCH };
    if (*owner != processes.currentUserID())
        return SignalResult { EPERM };
    if (!expectedExecutablePath.empty() && processes.executablePath(pid) != expectedExecutablePath)
        return SignalResult { ESRCH };
    return processes.sendSignal(pid, ProcessSignal::Kill);
}

}
