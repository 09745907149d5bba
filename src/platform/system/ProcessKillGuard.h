#pragma once

#include "platform/system/Processes.h"

#include <cstdint>
#include <string_view>
#include <vector>

// The one guard every kill of the program goes through (the process model's,
// the running-application kill, the start-up's strong kills, the traffic
// monitor's): a process is ended only when it is the candidate's own, still
// running the program it was seen with, and neither this program nor one it
// started. Whether a process is a service of the desktop session, which is
// never ended, is SessionService's to say.
//
// Threads: any thread (the functions work on the system's process table).
namespace lorvane::processkill {

// Whether `pid` is this program or a process it started, directly or
// through others (its engine helpers, a checker it launched): following the
// chain of parents from `pid` reaches this program. A process whose parent
// cannot be read any more counts as not descending.
bool isThisProgramOrItsDescendant(Processes& processes, int32_t pid);

// The processes that started `pid`, nearest first: its parent, the parent's
// parent, and so on, up to but not including the first that is a service of
// the desktop session, another user's, this program or one that started it
// (ending that would end the program with it), or the first process. A
// supervisor that keeps starting programs is among them; the session and the
// terminal the program runs in never are. Empty when the first of them is one
// of those or `pid` has ended.
std::vector<int32_t> startersOf(Processes& processes, int32_t pid);

// Whether a kill may end a process this program started: only the ready
// check's launcher ends the checkers it started itself (MayEnd); every
// other kill spares them (the engine's helpers, the checker it runs).
enum class Descendants { Spare, MayEnd };

// Ends a process of the candidate at once (SIGKILL). Refuses, without
// signalling: a pid below 1 (EINVAL), this program (EPERM), a process it
// started unless `descendants` is MayEnd (EPERM), a service of the desktop
// session (EPERM), a process that has ended (ESRCH), a process of another
// user (EPERM), and, when `expectedExecutablePath` is not empty, a process whose
// executable is no longer that path: its pid was given to another program
// since it was looked at (ESRCH). The last tests and the signal are separate
// steps, so a pid reused in between can still be hit; the window is the few
// microseconds between them instead of the time since the process list was
// read.
[[nodiscard]] SignalResult killProcessOfCurrentUser(Processes& processes, int32_t pid,
    std::string_view expectedExecutablePath, Descendants descendants = Descendants::Spare);

}
