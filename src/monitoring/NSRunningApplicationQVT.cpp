#include "monitoring/NSRunningApplicationQVT.h"

#include "logging/core/Log.h"
#include "monitoring/ProcessManager.h"
#include "monitoring/QVTExamPageService.h"
#include "platform/core/Files.h"
#include "platform/system/System.h"

namespace lorvane::NSRunningApplicationQVT {

namespace {

// Whether the application's process is gone: no process under its pid, or a
// process of another program (its pid was reused). A pid below 1 names no
// process at all.
bool hasTerminated(const RunningApplication& application)
{
    if (application.processIdentifier < 1)
        return true;
    Processes& processes = System::shared().processes();
    if (!processes.effectiveUserID(application.processIdentifier))
        return true;
    if (application.executablePath.empty())
        return false;
    std::string path = processes.executablePath(application.processIdentifier);
    return !path.empty() && path != application.executablePath;
}

}

std::string displayName(const RunningApplication& application)
{
    if (!application.localizedName.empty())
        return application.localizedName;
    if (!application.bundleIdentifier.empty())
        return application.bundleIdentifier;
    return files::fileNameOf(application.executablePath);
}

int64_t kill(const RunningApplication& application, const std::function<void(const std::string&)>& recordKilled)
{
    if (hasTerminated(application))
        return kAlreadyTerminated;
    std::string name = displayName(application);
    SignalResult signal
        = ProcessManager::killProcessOfCurrentUser(application.processIdentifier, application.executablePath);
    int64_t result = signal.sent() ? 0 : -1;
    DDLogDebug(
        "Success of terminating %s (%d): %ld", name.c_str(), application.processIdentifier, static_cast<long>(result));
    if (result == 0) {
        if (recordKilled)
            recordKilled(name);
        else
            QVTExamPageService::recordProcessKilledOnQVTStart(name);
    }
    return result;
}

}
