#pragma once

#include "platform/ui/Workspace.h"

#include <cstdint>
#include <functional>
#include <string>

// The forced kill of a running application that every "force quit" of the
// program uses.
//
// Threads: any thread (it works on the system's process table, not on the
// window system).
namespace lorvane::NSRunningApplicationQVT {

// What kill() answers when the application had already ended.
inline constexpr int64_t kAlreadyTerminated = -99;

// The name kill() reports: the localized name; else the bundle identifier;
// else the file name of the executable, e.g. {"", "", "/opt/x/bin/x11vnc"} =>
// "x11vnc".
std::string displayName(const RunningApplication& application);

// Ends the application's process at once (SIGKILL) through
// ProcessManager::killProcessOfCurrentUser: answers kAlreadyTerminated when
// its process has ended or its pid now belongs to another program, 0 when the
// signal was sent, -1 when it was refused (another user's process, this
// program) or failed. On 0 it hands the display name to `recordKilled`, by
// default the exam page service's record of processes killed at start
// (QVTExamPageService::recordProcessKilledOnQVTStart).
int64_t kill(const RunningApplication& application,
    const std::function<void(const std::string& displayName)>& recordKilled = {});

}
