#pragma once

#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class Displays;

// The process-wide record of the exam session, kept for the exam page
// service: why the program is closing, whether quitting was asked for from
// the browser, which hosts the browser blocked, how often the number of
// attached displays changed, whether every periodic watcher still runs, and
// whether the log file is still being written.
//
// Watchers register here and report each run (a heartbeat). A periodic
// watcher whose last run lies strictly more than three of its intervals back
// is "Stalled"; an interval of 0 never stalls; event-driven watchers never
// stall. Heartbeats and health reports read the Runtime's monotonic clock, so
// a step of the wall clock neither stalls a watcher nor gives negative times.
// A heartbeat from a watcher that never registered is logged and recorded as
// an event-driven watcher.
//
// All operations are class-level. The closing reason, the quit flag, the
// blocked hosts and the watchers live for the whole run and are never
// cleared (resetForTesting aside).
//
// Threads: every operation may be called from any thread, except
// beginExamSession, endExamSession, onlineDisplayCount and
// screenParametersChanged, which belong to the main thread (they read the
// displays). One lock guards the state; getters return copies.
//
// Logging: this library sits below the logging library, so the session
// state's log lines go to the sink installed with setLogSink (the program
// installs DDLog there at start-up: logging/core's installSessionStateLog).
// Without a sink they are dropped.
class QVTSessionState {
public:
    // The file logger as the session state sees it: held by the session
    // state, while it holds the logger itself weakly (logging/'s
    // SessionStateFileLogger). Called from any thread.
    class FileLogger {
    public:
        virtual ~FileLogger();
        // Whether the logger still exists.
        virtual bool loggerExists() const = 0;
        // The newest log file of the logger while it exists and is still
        // registered with the logging framework; nullopt otherwise.
        virtual std::optional<std::string> newestLogFilePath() const = 0;
    };

    // One watcher's health, as the exam page reports it.
    struct WatcherStatus {
        std::string name;
        double secondsSinceLastTick = 0;
        bool isHealthy = true;
        std::string status; // "Ok", "Subscribed" or "Stalled"
        double secondsInCurrentTick = 0;
        double lastTickDurationSeconds = 0;

        // {"WatcherName", "SecondsSinceLastTick", "IsHealthy", "Status",
        //  "SecondsInCurrentTick", "LastTickDurationSeconds"}.
        Value toValue() const;
    };

    // flag: one of MyGlobals' log flags.
    using LogSink = std::function<void(uint64_t flag, const std::string& text)>;
    static void setLogSink(LogSink sink);

    // Marks the session active and starts counting changes of the number of
    // online displays of `displays` (borrowed until endExamSession). A second
    // call while active changes nothing.
    static void beginExamSession(Displays& displays);
    // Stops observing the displays; counts, lists and watchers stay.
    static void endExamSession();
    // The number of online displays of the session's displays; 0 when there
    // is no session's displays or they cannot be listed.
    static uint32_t onlineDisplayCount();
    // The screens changed: "DisplayWatchDog" fires, and while the session is
    // active a new number of online displays counts as one change.
    static void screenParametersChanged();
    static uint64_t displayChangeCount();

    // An empty reason is ignored; otherwise the last one wins.
    static void setClosingReason(const std::string& reason);
    // The empty text when none was set.
    static std::string closingReason();

    static void setExitQVTFromBrowser(bool exit);
    static bool exitQVTFromBrowser();

    // Records the URL's host as given (no case folding; a URL without a host
    // is ignored). The first 500 distinct hosts are kept in first-seen order;
    // later new hosts are dropped.
    static void recordBlockedURL(const std::string& url);
    static std::vector<std::string> blockedDomains();

    static void registerPeriodicWatcher(const std::string& name, double expectedIntervalSeconds);
    static void registerEventDrivenWatcher(const std::string& name);
    static void watcherWillTick(const std::string& name);
    static void watcherDidTick(const std::string& name);
    static void eventDrivenWatcherDidFire(const std::string& name);
    // Runs `run` as one run of `name`, between watcherWillTick and watcherDidTick.
    static void runWatcherTick(const std::string& name, const std::function<void()>& run);
    // Sorted by name (plain byte order).
    static std::vector<WatcherStatus> watcherHealthStatuses();

    // Null: none.
    static void setFileLogger(std::shared_ptr<FileLogger> logger);
    // The newest log file while the logger exists and is registered.
    static std::optional<std::string> currentLogFilePath();
    // Whether there is a current log file and it is writable.
    static bool loggerIsWriterAlive();
    static uint64_t loggerQueueDepth() { return 0; }
    // Seconds since the current log file was last modified; 0 without a
    // file, when it cannot be read, or when its date lies in the future.
    static double loggerSecondsSinceLastFlush();

    // False when a watcher is unhealthy; otherwise, with an existing file
    // logger, loggerIsWriterAlive(); otherwise true.
    static bool overallHealthy();

    // A watcher's record, for tests: periodic or not, and its interval.
    struct WatcherKindForTesting {
        bool periodic = false;
        double interval = 0;
        bool operator==(const WatcherKindForTesting&) const = default;
    };
    static std::optional<WatcherKindForTesting> watcherKindForTesting(const std::string& name);
    // Back to the state at the start of the program (the log sink stays).
    static void resetForTesting();
};

}
