#pragma once

#include "logging/core/DDAbstractLogger.h"
#include "platform/runtime/Runtime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvane {

// The base of loggers that keep records in a store: it hands each message to
// db_log and calls db_save in batches, by count (saveThreshold() records,
// default 500) or by time (saveInterval() seconds after the first unsaved
// record, default 60), and prunes records older than maxAge() (default 7
// days) every deleteInterval() seconds (default 300) through db_delete.
// With deleteOnEverySave() a save calls db_saveAndDelete instead. A value of
// 0 or less switches the matching timer off; a threshold of 0 switches saving
// by count off. Saving and pruning also happen on flush() and when the
// logger is taken off (which saves and stops both timers).
//
// Threads: the hooks, the timers (on Runtime::shared(), so a virtual runtime
// moves them) and every change run on the logger queue. The setters return at
// once and take effect there after the messages logged before them (at once
// when called on the logger queue); the getters wait for them (on a logging
// thread they answer at once). savePendingLogEntries and deleteOldLogEntries
// run at once on the logger queue, else asynchronously there.
//
// Lifetime: held in a std::shared_ptr once registered; timers that fire
// after the logger went do nothing.
class DDAbstractDatabaseLogger : public DDAbstractLogger {
public:
    uint64_t saveThreshold();
    void setSaveThreshold(uint64_t records);
    double saveInterval();
    void setSaveInterval(double seconds);
    double maxAge();
    void setMaxAge(double seconds);
    double deleteInterval();
    void setDeleteInterval(double seconds);
    bool deleteOnEverySave();
    void setDeleteOnEverySave(bool value);

    void savePendingLogEntries();
    void deleteOldLogEntries();

    void logMessage(const DDLogMessage& message) override;
    void flush() override;
    void didAddLogger() override;
    void willRemoveLogger() override;

protected:
    explicit DDAbstractDatabaseLogger(std::string loggerName);
    ~DDAbstractDatabaseLogger() override;

    // Hooks for subclasses, called on the logger queue; here they do nothing.
    // Stores one message; answers whether it was taken.
    virtual bool db_log(const DDLogMessage& message) { return false; }
    virtual void db_save() { }
    // Removes the records older than maxAge().
    virtual void db_delete() { }
    virtual void db_saveAndDelete() { }

private:
    // Runs `change` on the logger queue in logging order (see above).
    void changeOnLoggerQueue(std::function<void(DDAbstractDatabaseLogger&)> change);
    // Runs `work` at once on the logger queue, else asynchronously there.
    void runOnLoggerQueue(std::function<void(DDAbstractDatabaseLogger&)> work);
    // Logger queue only.
    void performSaveAndSuspendSaveTimer();
    void performDelete();
    void armSaveTimer();
    void armDeleteTimer();

    std::atomic<uint64_t> saveThreshold_ { 500 };
    std::atomic<double> saveInterval_ { 60.0 };
    std::atomic<double> maxAge_ { 604800.0 };
    std::atomic<double> deleteInterval_ { 300.0 };
    std::atomic<bool> deleteOnEverySave_ { false };

    // Logger queue only.
    bool added_ = false;
    uint64_t unsavedCount_ = 0;
    // Monotonic time of the first unsaved record.
    std::optional<Duration> unsavedTime_;
    std::unique_ptr<Timer> saveTimer_;
    std::optional<Duration> lastDeleteTime_;
    std::unique_ptr<Timer> deleteTimer_;
};

}
