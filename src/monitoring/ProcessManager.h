#pragma once

#include "platform/core/Value.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/ProcessKillGuard.h"
#include "platform/system/Processes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The process rules of the current settings: the setting
// "prohibitedProcesses" turned into the two name lists that the process
// watcher, the running-processes window and the network traffic monitor
// consult, look-ups of the rule entry behind a running application or
// process, and the removal of names the user overrode on the lock screen.
// Beside it, the services that several watchers share: repeating queue
// timers, the executable path of a process, and killing a process of the
// candidate.
//
// A process entry is a dictionary; only "active" (Boolean; missing counts as
// NO), "identifier" (bundle identifier, an application rule when not empty)
// and "executable" (executable name) are read here; the other keys travel
// unchanged to the process watcher.
//
// Threads: every method may be called from any thread. The lists are rebuilt
// under one lock and the accessors answer copies, so a reader never sees a
// list in the middle of a rebuild (the watchers read them on their queues
// while a new exam session rebuilds them on the main thread).
class ProcessManager {
public:
    // The program's process model, made on first use.
    static ProcessManager& sharedProcessManager();

    // Empty lists until the first update. Tests make their own instances.
    ProcessManager() = default;
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    // Rebuilds every list from the setting "prohibitedProcesses" (read
    // through the settings store; a value that is not a list counts as none):
    // each active entry adds its identifier to prohibitedRunningApplications
    // when that is a text that is not empty, otherwise its executable to
    // prohibitedBSDProcesses, in settings order, duplicates kept.
    void updateMonitoredProcesses();

    // Every entry of the setting as last read, active or not.
    Value::Array prohibitedProcesses() const;
    // Bundle identifiers (LIKE patterns) of the active application rules.
    std::vector<std::string> prohibitedRunningApplications() const;
    // Executable names (LIKE patterns) of the active rules without identifier.
    std::vector<std::string> prohibitedBSDProcesses() const;

    // The first entry, active or not, whose "identifier" (or "executable") is
    // a pattern that `identifier` (or `executable`) matches with the
    // platform's LIKE: case- and diacritic-sensitive, "*" any run, "?" one
    // character, whole text. e.g. "com.techsmith.camtasia2" finds the entry
    // with identifier "com.techsmith.camtasia*".
    std::optional<Value::Dictionary> prohibitedProcessWithIdentifier(std::string_view identifier) const;
    std::optional<Value::Dictionary> prohibitedProcessWithExecutable(std::string_view executable) const;

    // Removes from prohibitedBSDProcesses every name that equals the "name"
    // of one of `processes` (dictionaries) ignoring case and diacritics
    // ("==[cd]"), every occurrence of it, until the next update.
    void removeOverriddenProhibitedBSDProcesses(const Value::Array& processes);

    // A repeating timer on `dispatchQueue`: its first firing is due at once,
    // then one every `interval` nanoseconds, each within `leeway` nanoseconds,
    // each running `dispatchBlock` there. The caller owns it and cancels it
    // (or destroys it); the queue must stay alive until then. An interval of
    // 0 fires once.
    [[nodiscard]] static std::unique_ptr<Timer> createDispatchTimerWithInterval(
        uint64_t interval, uint64_t leeway, DispatchQueue& dispatchQueue, Task dispatchBlock);

    // The full path of the process's executable; empty when it cannot be read
    // (the process has ended, or belongs to another user), which every caller
    // treats as unknown.
    static std::string getExecutablePathForPID(int32_t pid);

    // Ends a process of the candidate at once (SIGKILL) through the one kill
    // guard of the program (platform/system's processkill, whose refusals it
    // answers: a pid below 1, this program or a process it started, another
    // user's process, an ended process or a pid reused by another program;
    // processes this program started only with `descendants` MayEnd).
    [[nodiscard]] static SignalResult killProcessOfCurrentUser(int32_t pid, std::string_view expectedExecutablePath,
        processkill::Descendants descendants = processkill::Descendants::Spare);

private:
    std::optional<Value::Dictionary> firstEntryMatching(std::string_view key, std::string_view text) const;

    mutable std::mutex mutex_;
    Value::Array prohibitedProcesses_;
    std::vector<std::string> prohibitedRunningApplications_;
    std::vector<std::string> prohibitedBSDProcesses_;
};

}
