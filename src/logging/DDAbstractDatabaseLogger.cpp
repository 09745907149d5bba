#include "logging/DDAbstractDatabaseLogger.h"

#include "platform/runtime/ThreadQueue.h"

#include <algorithm>
#include <chrono>

namespace lorvane {

namespace {

constexpr Duration kTimerLeeway = std::chrono::nanoseconds(1);

Duration durationOf(double seconds)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// The delay from now until `due`, never below zero.
Duration delayUntil(Duration due)
{
    return std::max(Duration::zero(), due - Runtime::shared().monotonicNow());
}

}

DDAbstractDatabaseLogger::DDAbstractDatabaseLogger(std::string loggerName)
    : DDAbstractLogger(std::move(loggerName))
{
}

DDAbstractDatabaseLogger::~DDAbstractDatabaseLogger()
{
    saveTimer_.reset();
    deleteTimer_.reset();
}

void DDAbstractDatabaseLogger::changeOnLoggerQueue(std::function<void(DDAbstractDatabaseLogger&)> change)
{
    changeInLoggingOrder([this, change = std::move(change)] { change(*this); });
}

void DDAbstractDatabaseLogger::runOnLoggerQueue(std::function<void(DDAbstractDatabaseLogger&)> work)
{
    if (isOnInternalLoggerQueue()) {
        work(*this);
        return;
    }
    loggerQueue()->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = std::static_pointer_cast<DDAbstractDatabaseLogger>(weak.lock()))
            work(*self);
    });
}

uint64_t DDAbstractDatabaseLogger::saveThreshold()
{
    return readInLoggingOrder(saveThreshold_);
}

void DDAbstractDatabaseLogger::setSaveThreshold(uint64_t records)
{
    changeOnLoggerQueue([records](DDAbstractDatabaseLogger& logger) {
        logger.saveThreshold_.store(records);
        // A threshold of 0 is never reached: saving by count is off.
        if (records > 0 && logger.unsavedCount_ >= records)
            logger.performSaveAndSuspendSaveTimer();
    });
}

double DDAbstractDatabaseLogger::saveInterval()
{
    return readInLoggingOrder(saveInterval_);
}

void DDAbstractDatabaseLogger::setSaveInterval(double seconds)
{
    changeOnLoggerQueue([seconds](DDAbstractDatabaseLogger& logger) {
        logger.saveInterval_.store(seconds);
        logger.armSaveTimer();
    });
}

double DDAbstractDatabaseLogger::maxAge()
{
    return readInLoggingOrder(maxAge_);
}

void DDAbstractDatabaseLogger::setMaxAge(double seconds)
{
    changeOnLoggerQueue([seconds](DDAbstractDatabaseLogger& logger) {
        double previous = logger.maxAge_.exchange(seconds);
        if (seconds <= 0) {
            logger.deleteTimer_.reset();
            return;
        }
        // Switched on, or shorter: records beyond the new age go now.
        if (previous <= 0 || seconds < previous) {
            logger.performDelete();
            logger.armDeleteTimer();
        }
    });
}

double DDAbstractDatabaseLogger::deleteInterval()
{
    return readInLoggingOrder(deleteInterval_);
}

void DDAbstractDatabaseLogger::setDeleteInterval(double seconds)
{
    changeOnLoggerQueue([seconds](DDAbstractDatabaseLogger& logger) {
        logger.deleteInterval_.store(seconds);
        logger.armDeleteTimer();
    });
}

bool DDAbstractDatabaseLogger::deleteOnEverySave()
{
    return readInLoggingOrder(deleteOnEverySave_);
}

void DDAbstractDatabaseLogger::setDeleteOnEverySave(bool value)
{
    changeOnLoggerQueue([value](DDAbstractDatabaseLogger& logger) { logger.deleteOnEverySave_.store(value); });
}

void DDAbstractDatabaseLogger::savePendingLogEntries()
{
    runOnLoggerQueue([](DDAbstractDatabaseLogger& logger) { logger.performSaveAndSuspendSaveTimer(); });
}

void DDAbstractDatabaseLogger::deleteOldLogEntries()
{
    runOnLoggerQueue([](DDAbstractDatabaseLogger& logger) { logger.performDelete(); });
}

void DDAbstractDatabaseLogger::logMessage(const DDLogMessage& message)
{
    if (!db_log(message))
        return;
    ++unsavedCount_;
    uint64_t threshold = saveThreshold_.load();
    if (threshold > 0 && unsavedCount_ >= threshold) {
        performSaveAndSuspendSaveTimer();
    } else if (!unsavedTime_) {
        unsavedTime_ = Runtime::shared().monotonicNow();
        armSaveTimer();
    }
}

void DDAbstractDatabaseLogger::flush()
{
    performSaveAndSuspendSaveTimer();
}

void DDAbstractDatabaseLogger::didAddLogger()
{
    added_ = true;
    armSaveTimer();
    armDeleteTimer();
}

void DDAbstractDatabaseLogger::willRemoveLogger()
{
    performSaveAndSuspendSaveTimer();
    added_ = false;
    saveTimer_.reset();
    deleteTimer_.reset();
}

void DDAbstractDatabaseLogger::performSaveAndSuspendSaveTimer()
{
    if (unsavedCount_ > 0) {
        if (deleteOnEverySave_.load())
            db_saveAndDelete();
        else
            db_save();
    }
    unsavedCount_ = 0;
    unsavedTime_.reset();
    saveTimer_.reset();
}

void DDAbstractDatabaseLogger::performDelete()
{
    if (maxAge_.load() > 0) {
        db_delete();
        lastDeleteTime_ = Runtime::shared().monotonicNow();
    }
}

// The save timer runs only while records wait: from saveInterval() after the
// first of them, every saveInterval() until a save.
void DDAbstractDatabaseLogger::armSaveTimer()
{
    saveTimer_.reset();
    double seconds = saveInterval_.load();
    if (!added_ || seconds <= 0 || !unsavedTime_)
        return;
    Duration interval = durationOf(seconds);
    saveTimer_ = Runtime::shared().scheduleQueueTimer(*loggerQueue(), delayUntil(*unsavedTime_ + interval), interval,
        kTimerLeeway, [weak = weak_from_this()] {
            if (auto self = std::static_pointer_cast<DDAbstractDatabaseLogger>(weak.lock()))
                self->performSaveAndSuspendSaveTimer();
        });
}

// The delete timer runs only while both the age and the interval are on:
// every deleteInterval() counted from the last prune.
void DDAbstractDatabaseLogger::armDeleteTimer()
{
    deleteTimer_.reset();
    double seconds = deleteInterval_.load();
    if (!added_ || seconds <= 0 || maxAge_.load() <= 0)
        return;
    Duration interval = durationOf(seconds);
    Duration start = lastDeleteTime_ ? delayUntil(*lastDeleteTime_ + interval) : interval;
    deleteTimer_ = Runtime::shared().scheduleQueueTimer(*loggerQueue(), start, interval, kTimerLeeway,
        [weak = weak_from_this()] {
            if (auto self = std::static_pointer_cast<DDAbstractDatabaseLogger>(weak.lock()))
                self->performDelete();
        });
}

}
