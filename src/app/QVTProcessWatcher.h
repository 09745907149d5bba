#pragma once

#include "platform/core/Value.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/ProcessStops.h"
#include "platform/system/Processes.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lorvane {

class QVTController;

// The process watcher of the exam: every 250 ms (25 ms leeway) on the global
// queue it reads the process table, notices when the program itself was
// stopped, and ends every process of the candidate whose executable name
// matches a prohibited pattern (LIKE, case-sensitive, whole name) through the
// controller's killProcessWithPID and so through the one kill guard.
//
// Stop detection: every stop of the process ends with SIGCONT when it runs
// again (ProcessStops), however short it was. While the watcher runs and the
// setting `detectStoppedProcess` (copied by the display check) is on, each
// SIGCONT is a stop (SIGSTOP, the terminal's Ctrl+Z, a debugger):
// "detectedSIGSTOP" is posted once on the main queue until the lock screen
// clears it; nothing honest continues a running exam (the session's end sends
// SIGCONT after SIGTERM, when the program is already ending: ignored then).
// No time between looks decides a stop, so a loaded machine, however slow
// the runs, is never taken for one, and neither is a sleep of the machine
// (which freezes processes without a signal). A heartbeat, a second timer of
// the same interval on the global queue, only measures: the beat before the
// widest gap among the latest beats is taken as the stop's start, for the
// log and the lock log. A wall-clock jump changes no measure, and a wake from
// sleep starts it afresh.
//
// Spared without a signal, each logged once per process: ready checkers this
// program started, this program and everything it started, the desktop
// session's services, and processes of other users. So even a pattern "*"
// ends only the candidate's own other programs.
//
// The font-download agent and the screen-capture tool of another desktop
// system are looked for by name (ignoring case) and handled on the main
// queue, only where the system has them (environment::systemHasAgent, asked
// at start()): on Linux a process of such a name is the candidate's own and
// changes nothing.
//
// Threads: start/stop and the main-queue handlers on the main thread; a run
// and a beat on the global queue (a beat may come during a run); the
// accessors from any thread. Lifetime: borrows the
// controller and the processes, which outlive it; stop() before destroying.
class QVTProcessWatcher {
public:
    static constexpr std::string_view kWatcherName = "ProcessWatchDog";
    static constexpr Duration kInterval = std::chrono::milliseconds(250);
    static constexpr Duration kLeeway = std::chrono::milliseconds(25);
    static constexpr std::string_view kFontRegistryUIAgent = "FontRegistryUIAgent";
    static constexpr int kFontDialogReturnKeys = 20;

    // Beats kept to find the start of a stop.
    static constexpr size_t kBeatsKept = 8;

    QVTProcessWatcher(QVTController& controller, Runtime& runtime, Processes& processes, ProcessStops& stops);
    ~QVTProcessWatcher();
    QVTProcessWatcher(const QVTProcessWatcher&) = delete;
    QVTProcessWatcher& operator=(const QVTProcessWatcher&) = delete;

    // Nothing when it runs already; the first run is at once.
    void start();
    // After it returns no run is in progress or starts.
    void stop();
    bool isRunning() const { return timer_ != nullptr; }

    // One run (the timer's handler).
    void processWatcher();
    // One beat of the stop measure (the heartbeat timer's handler).
    void heartbeat();
    // The process runs again after a stop (ProcessStops' handler).
    void continued(const ProcessContinued& continued);

    // The processes of the latest run ({"name", "PID"}).
    Value::Array runningProcesses() const;

    void setDetectSIGSTOP(bool detect) { detectSIGSTOP_ = detect; }
    bool SIGSTOPDetected() const { return SIGSTOPDetected_; }
    // The wall time of the last beat before a detected stop.
    Date timeProcessCheckBeforeSIGSTOP() const;
    // The lock lifted: the lock's time is not a stop, and a new stop is
    // reported again.
    void lockLifted();
    // The machine woke up: the time asleep is not a stop.
    void systemDidWake();

    // The font-download dialog's state, written on the main thread (with the
    // window watcher) and read on any.
    bool fontRegistryUIAgentRunning() const { return fontRegistryUIAgentRunning_; }
    bool fontRegistryUIAgentDialogClosed() const { return fontRegistryUIAgentDialogClosed_; }
    void setFontRegistryUIAgentDialogClosed(bool closed) { fontRegistryUIAgentDialogClosed_ = closed; }

private:
    void reportStop(Date previousCheck);
    // The beat before the widest gap of the latest beats, if any.
    std::optional<std::pair<Duration, Date>> beatBeforeStop() const;
    void handleNamedProcesses(bool fontAgentRunning, std::vector<int32_t> screencapturePIDs);
    // Whether the process is one the watcher never signals; logs that once.
    bool spared(int32_t pid, const std::string& name);

    QVTController& controller_;
    Runtime& runtime_;
    Processes& processes_;
    ProcessStops& stops_;
    std::unique_ptr<Timer> timer_;
    std::unique_ptr<Timer> heartbeatTimer_;
    // Held by the timers' runs and beats.
    std::mutex timerRunMutex_;
    std::mutex heartbeatRunMutex_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::atomic<bool> checkingRunningProcesses_ { false };
    std::atomic<bool> detectSIGSTOP_ { true };
    std::atomic<bool> SIGSTOPDetected_ { false };
    mutable std::mutex mutex_;
    Value::Array runningProcesses_;
    size_t lastNumberRunningBSDProcesses_ = 0;
    // The latest beats, on both clocks, the oldest first; none before the
    // first beat and after a wake.
    std::deque<std::pair<Duration, Date>> beats_;
    Date timeProcessCheckBeforeSIGSTOP_ {};
    // Run state (one run at a time).
    std::set<int32_t> sparedLogged_;

    // Whether the system has the agents looked for by name: set by start()
    // before the first run.
    bool lookForFontAgent_ = false;
    bool lookForScreenCaptureTool_ = false;
    std::atomic<bool> fontRegistryUIAgentRunning_ { false };
    std::atomic<bool> fontRegistryUIAgentDialogClosed_ { false };
    // Main thread only.
    int fontRegistryUIAgentSkipDownloadCounter_ = 0;
};

}
