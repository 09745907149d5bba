#include "logging/core/DDLog.h"

#include "logging/core/ConsoleLog.h"
#include "logging/core/DDLogMessage.h"
#include "logging/core/DDLogger.h"
#include "logging/core/LoggingInternal.h"
#include "platform/core/Assert.h"
#include "platform/runtime/ThreadQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>
#include <variant>

namespace lorvane {

namespace {

constexpr const char* kLoggingQueueLabel = "org.tarnwick.logging";
// The most messages handed to the loggers in one run. Runs save a thread
// hand-off per message under load; the bound keeps slots coming back steadily.
constexpr size_t kMaximumRun = 128;
// How long the logging queue looks for more messages before it hands a run
// out or goes to sleep: a few microseconds of spinning (kLingerSpins pauses of
// the processor), against a wake-up of the queue per message and a run per
// message for the loggers when messages come one after another.
constexpr int kLingerSpins = 512;
// How often a taker of a held BriefLock tries again before it sleeps.
constexpr int kBriefLockSpins = 256;

void relaxProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A mutex for sections of a few instructions that producers and the logging
// queue take at a high rate: a taker that finds it held tries again a few
// hundred times, pausing the processor in between, before it sleeps. The
// holder leaves long before that, so neither side pays for going to sleep and
// being woken.
class BriefLock {
public:
    void lock()
    {
        for (int attempt = 0; attempt < kBriefLockSpins; ++attempt) {
            if (mutex_.try_lock())
                return;
            relaxProcessor();
        }
        mutex_.lock();
    }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Set for good on the threads of the logging queue and of every logger queue.
thread_local bool tOnLoggingThread = false;

void adoptQueue(ThreadQueue& queue)
{
    // A ThreadQueue runs every task on its one thread, so marking that thread
    // once covers every later task of the queue.
    queue.async([] { tOnLoggingThread = true; });
}

unsigned hostProcessorCount()
{
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

std::string nameOf(DDLogger& logger)
{
    std::string name = logger.loggerName();
    return name.empty() ? "DDLog logger" : name;
}

// One registration.
struct DDLoggerNode {
    std::shared_ptr<DDLogger> logger;
    std::shared_ptr<ThreadQueue> loggerQueue;
    uint64_t logLevel;
};

// A caller waiting until the logging queue has handled its item.
class Waiter {
public:
    void signal()
    {
        // Notifying under the lock: the waiter may destroy this object as soon
        // as it can take the lock.
        std::lock_guard lock(mutex_);
        done_ = true;
        condition_.notify_one();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
};

struct PendingMessage {
    PendingMessage(DDLogMessage&& message, bool holdsSlot, Waiter* waiter)
        : message(std::move(message))
        , holdsSlot(holdsSlot)
        , waiter(waiter)
    {
    }

    DDLogMessage message;
    // Whether the message took one of the outstanding-message slots.
    bool holdsSlot;
    // The synchronous caller to wake once the message is written; else null.
    Waiter* waiter;
};

// Work that must happen at its place in the order of messages (registration,
// flush); runs on the logging queue.
using PendingItem = std::variant<PendingMessage, Task>;

// The class-wide state of DDLog.
//
// Producers append messages and registration steps to `pending_`; one drain
// task at a time runs on the logging queue and hands them out in order. The
// registry is touched only on the logging queue; `snapshot_` copies it for
// callers that must not wait.
class LoggingCore {
public:
    LoggingCore()
        : queue_(ThreadQueue::create(kLoggingQueueLabel))
        , numProcessors_(hostProcessorCount())
    {
        adoptQueue(*queue_);
    }

    ThreadQueue& queue() { return *queue_; }

    void enqueueMessage(DDLogMessage&& message, bool asynchronously)
    {
        if (tOnLoggingThread) {
            // The logging queue may be waiting for this very thread: neither a
            // slot nor the message's delivery may be waited for here.
            enqueue(std::in_place_type<PendingMessage>, std::move(message), false, nullptr);
            return;
        }
        slots_.acquire();
        if (asynchronously) {
            enqueue(std::in_place_type<PendingMessage>, std::move(message), true, nullptr);
            return;
        }
        Waiter waiter;
        enqueue(std::in_place_type<PendingMessage>, std::move(message), true, &waiter);
        waiter.wait();
    }

    // Runs `step` on the logging queue after everything queued before; waits
    // for it unless the caller is a logging thread.
    void runInOrder(Task step)
    {
        if (tOnLoggingThread) {
            enqueue(std::in_place_type<Task>, std::move(step));
            return;
        }
        Waiter waiter;
        enqueue(std::in_place_type<Task>, [&] {
            logging_internal::runReportingFailures("DDLog", "logging queue step", step);
            waiter.signal();
        });
        waiter.wait();
    }

    void runInOrderAsynchronously(Task step) { enqueue(std::in_place_type<Task>, std::move(step)); }

    // The steps below run on the logging queue.

    void addNode(std::shared_ptr<DDLogger> logger, uint64_t level)
    {
        std::shared_ptr<ThreadQueue> loggerQueue = logger->loggerQueue();
        if (!loggerQueue) {
            // A logger registered again keeps the queue it has, so that its
            // calls never run on two threads at once.
            auto earlier = std::find_if(nodes_.begin(), nodes_.end(), [&](const DDLoggerNode& node) { return node.logger == logger; });
            loggerQueue = earlier != nodes_.end() ? earlier->loggerQueue : ThreadQueue::create(logger->loggerName());
        }
        LORVANE_ASSERT(loggerQueue != queue_);
        adoptQueue(*loggerQueue);
        nodes_.push_back({ logger, loggerQueue, level });
        everHadLogger_ = true;
        updateSnapshot();
        callOnLoggerQueue(*loggerQueue, std::move(logger), "didAddLogger", [](DDLogger& l) { l.didAddLogger(); });
    }

    void removeNode(DDLogger* logger)
    {
        auto node = std::find_if(nodes_.begin(), nodes_.end(), [&](const DDLoggerNode& each) { return each.logger.get() == logger; });
        if (node == nodes_.end())
            return;
        std::vector<DDLoggerNode> removed { std::move(*node) };
        nodes_.erase(node);
        updateSnapshot();
        tellRemoved(std::move(removed));
    }

    void removeAllNodes()
    {
        std::vector<DDLoggerNode> removed = std::exchange(nodes_, {});
        updateSnapshot();
        tellRemoved(std::move(removed));
    }

    void flushNodes()
    {
        // Runs handed to loggers removed since are written before the flush returns too.
        {
            std::unique_lock lock(deliveriesMutex_);
            deliveriesDone_.wait(lock, [this] { return deliveries_ == 0; });
        }
        std::vector<Task> flushes;
        std::vector<ThreadQueue*> queues;
        for (auto& node : nodes_) {
            DDLogger* logger = node.logger.get();
            queues.push_back(node.loggerQueue.get());
            flushes.push_back([logger] { logging_internal::runReportingFailures(nameOf(*logger), "flush", [logger] { logger->flush(); }); });
        }
        runOnQueuesAndWait(queues, flushes);
    }

    std::vector<std::shared_ptr<DDLogger>> registeredLoggers() const
    {
        std::vector<std::shared_ptr<DDLogger>> loggers;
        for (auto& node : nodes_)
            loggers.push_back(node.logger);
        return loggers;
    }

    std::vector<std::shared_ptr<DDLogger>> snapshot()
    {
        std::lock_guard lock(snapshotMutex_);
        return snapshot_;
    }

    void forgetRegistrations()
    {
        removeAllNodes();
        everHadLogger_ = false;
        numProcessors_ = hostProcessorCount();
    }

    void setNumProcessors(unsigned count) { numProcessors_ = count; }

private:
    // Makes the item in place at the end of pending_: a message is moved
    // once on its way in.
    template <typename Item, typename... Args>
    void enqueue(std::in_place_type_t<Item> type, Args&&... args)
    {
        bool startDrain = false;
        {
            std::lock_guard lock(pendingLock_);
            pending_.emplace_back(type, std::forward<Args>(args)...);
            pendingCount_.store(pending_.size(), std::memory_order_relaxed);
            if (!drainScheduled_)
                startDrain = drainScheduled_ = true;
        }
        if (startDrain)
            queue_->async([this] { drain(); });
    }

    // Hands out everything pending, in order: runs of messages to the loggers,
    // steps one at a time. Each look takes everything pending at once (one
    // short hold of the lock, so that a producer seldom finds it taken) and
    // works through it outside the lock. While messages keep coming, it
    // gathers them into runs: when a look finds nothing it looks again for a
    // few microseconds (see kLingerSpins), and hands the run out once such a
    // look finds nothing, the run is full, or it holds a synchronous message.
    // Messages logged one after another thus go out in runs, and their
    // producers need not wake the queue. Returns when a look finds nothing
    // and nothing is left.
    void drain()
    {
        const bool linger = numProcessors_ >= 2;
        std::vector<PendingMessage> run;
        run.reserve(kMaximumRun);
        bool waiterInRun = false;
        auto handOut = [&] {
            if (!run.empty()) {
                deliver(std::move(run));
                run = {};
                run.reserve(kMaximumRun);
            }
            waiterInRun = false;
        };
        // Whether the last look found nothing new.
        bool quiet = !linger;
        for (;;) {
            bool found = false;
            {
                std::lock_guard lock(pendingLock_);
                found = !pending_.empty();
                if (found) {
                    taken_.swap(pending_);
                    pendingCount_.store(0, std::memory_order_relaxed);
                } else if (run.empty() && quiet) {
                    drainScheduled_ = false;
                    return;
                }
            }
            if (found) {
                quiet = !linger;
                for (PendingItem& item : taken_) {
                    if (auto* message = std::get_if<PendingMessage>(&item)) {
                        waiterInRun = waiterInRun || message->waiter != nullptr;
                        run.push_back(std::move(*message));
                        if (run.size() == kMaximumRun)
                            handOut();
                        continue;
                    }
                    handOut();
                    logging_internal::runReportingFailures("DDLog", "logging queue step", std::get<Task>(item));
                }
                taken_.clear();
                if (waiterInRun)
                    handOut();
                continue;
            }
            if (!quiet) {
                for (int spin = 0; spin < kLingerSpins && pendingCount_.load(std::memory_order_relaxed) == 0; ++spin)
                    relaxProcessor();
                quiet = pendingCount_.load(std::memory_order_relaxed) == 0;
                continue;
            }
            handOut();
        }
    }

    // A run on its way to the logger queues. Once the last of them has
    // written it, its synchronous callers wake and its slots come back.
    struct Delivery {
        Delivery(LoggingCore& core, std::vector<PendingMessage> messages, size_t writers)
            : core(core)
            , run(std::move(messages))
            , writersLeft(writers)
        {
            std::lock_guard lock(core.deliveriesMutex_);
            ++core.deliveries_;
        }
        void writerDone()
        {
            if (writersLeft.fetch_sub(1, std::memory_order_acq_rel) != 1)
                return;
            core.delivered(run);
            std::lock_guard lock(core.deliveriesMutex_);
            if (--core.deliveries_ == 0)
                core.deliveriesDone_.notify_all();
        }

        LoggingCore& core;
        const std::vector<PendingMessage> run;
        std::atomic<size_t> writersLeft;
    };

    // A registration a run goes to, with the logger's name for failure reports.
    struct Writer {
        std::shared_ptr<DDLogger> logger;
        uint64_t logLevel;
        std::string name;
    };
    // The registrations a run goes to on one logger queue, in registration order.
    struct QueueWriters {
        ThreadQueue* queue;
        std::vector<Writer> loggers;
    };

    void delivered(const std::vector<PendingMessage>& run)
    {
        std::ptrdiff_t slotsTaken = 0;
        for (const auto& pending : run) {
            slotsTaken += pending.holdsSlot ? 1 : 0;
            if (pending.waiter)
                pending.waiter->signal();
        }
        if (slotsTaken > 0)
            slots_.release(slotsTaken);
    }

    // Hands the run to the logger queues without waiting for them (see
    // Delivery): the loggers write while the logging queue takes the next
    // run. Each queue runs its tasks in order, so every logger still sees the
    // messages, and the steps queued after them, in order.
    void deliver(std::vector<PendingMessage> run)
    {
        if (nodes_.empty()) {
            if (!everHadLogger_) {
                for (auto& pending : run)
                    ConsoleLog::write(pending.message.timestamp(), pending.message.machThreadID(), pending.message.logMsg());
            }
            delivered(run);
            return;
        }
        // One task per logger queue that has a logger for one of the run's
        // messages (see writers_).
        std::vector<size_t> queues;
        for (size_t entry = 0; entry < writers_->size(); ++entry) {
            const QueueWriters& queueWriters = (*writers_)[entry];
            bool wanted = std::any_of(run.begin(), run.end(), [&](const PendingMessage& pending) {
                return std::any_of(queueWriters.loggers.begin(), queueWriters.loggers.end(),
                    [&](const Writer& writer) { return (writer.logLevel & pending.message.logFlag()) != 0; });
            });
            if (wanted)
                queues.push_back(entry);
        }
        if (queues.empty()) {
            delivered(run);
            return;
        }
        auto delivery = std::make_shared<Delivery>(*this, std::move(run), queues.size());
        for (size_t entry : queues) {
            ThreadQueue* queue = (*writers_)[entry].queue;
            Task write = [delivery, writers = writers_, entry] {
                for (const auto& pending : delivery->run) {
                    for (const Writer& writer : (*writers)[entry].loggers) {
                        if (!(writer.logLevel & pending.message.logFlag()))
                            continue;
                        DDLogger& logger = *writer.logger;
                        logging_internal::runReportingFailures(writer.name, "logMessage", [&] { logger.logMessage(pending.message); });
                    }
                }
                delivery->writerDone();
            };
            if (numProcessors_ < 2)
                queue->sync(write);
            else
                queue->async(std::move(write));
        }
    }

    // Runs tasks[i] on queues[i] and returns when all have finished: on a
    // multi-processor host all at once, else one after another. The tasks may
    // borrow from the caller, which outlives them by waiting.
    void runOnQueuesAndWait(const std::vector<ThreadQueue*>& queues, const std::vector<Task>& tasks)
    {
        if (numProcessors_ < 2) {
            for (size_t i = 0; i < tasks.size(); ++i)
                queues[i]->sync(tasks[i]);
            return;
        }
        std::latch finished(static_cast<std::ptrdiff_t>(tasks.size()));
        for (size_t i = 0; i < tasks.size(); ++i) {
            queues[i]->async([&finished, &task = tasks[i]] {
                task();
                finished.count_down();
            });
        }
        finished.wait();
    }

    // Calls willRemoveLogger of each registration taken off, on its logger
    // queue after the messages handed to it before, and waits for the calls:
    // the registrations' references to the loggers then go here, on the
    // logging queue. A logger may own its queue, and released on that queue's
    // own thread it would leave the thread unjoined, still ending while the
    // process ends.
    void tellRemoved(std::vector<DDLoggerNode> removed)
    {
        std::vector<ThreadQueue*> queues;
        std::vector<Task> calls;
        for (const DDLoggerNode& node : removed) {
            DDLogger* logger = node.logger.get();
            queues.push_back(node.loggerQueue.get());
            calls.push_back([logger] {
                logging_internal::runReportingFailures(nameOf(*logger), "willRemoveLogger", [logger] { logger->willRemoveLogger(); });
            });
        }
        runOnQueuesAndWait(queues, calls);
    }

    // Runs `call` on the logger's queue without waiting; the task keeps the
    // logger alive until the call has run.
    template <typename Call>
    void callOnLoggerQueue(ThreadQueue& loggerQueue, std::shared_ptr<DDLogger> logger, const char* operation, Call call)
    {
        loggerQueue.async([logger = std::move(logger), operation, call] {
            logging_internal::runReportingFailures(nameOf(*logger), operation, [&] { call(*logger); });
        });
    }

    void updateSnapshot()
    {
        // The registrations by logger queue, in registration order: a logger
        // registered twice, or loggers that share a queue, are served by one
        // task per run, writing message after message to every registration
        // on that queue. Made again when the registry changes; a run holds
        // the one it was handed out with.
        auto writers = std::make_shared<std::vector<QueueWriters>>();
        for (auto& node : nodes_) {
            auto found = std::find_if(writers->begin(), writers->end(),
                [&](const QueueWriters& entry) { return entry.queue == node.loggerQueue.get(); });
            if (found == writers->end())
                found = writers->insert(writers->end(), QueueWriters { node.loggerQueue.get(), {} });
            found->loggers.push_back(Writer { node.logger, node.logLevel, nameOf(*node.logger) });
        }
        writers_ = std::move(writers);
        auto loggers = registeredLoggers();
        std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(loggers);
    }

    std::shared_ptr<ThreadQueue> queue_;
    std::counting_semaphore<DDLog::kMaximumOutstandingMessages> slots_ { DDLog::kMaximumOutstandingMessages };

    BriefLock pendingLock_;
    std::vector<PendingItem> pending_;
    // What the drain took out of pending_ and is working through; swapped
    // with pending_ so that both keep their capacity.
    std::vector<PendingItem> taken_;
    bool drainScheduled_ = false;
    // pending_.size() as last set under the lock, for the drain to watch
    // while it looks for more; on a cache line of its own, away from the lock.
    alignas(64) std::atomic<size_t> pendingCount_ { 0 };

    // Touched only on the logging queue.
    std::vector<DDLoggerNode> nodes_;
    std::shared_ptr<const std::vector<QueueWriters>> writers_ = std::make_shared<std::vector<QueueWriters>>();
    bool everHadLogger_ = false;
    std::atomic<unsigned> numProcessors_;

    std::mutex snapshotMutex_;
    std::vector<std::shared_ptr<DDLogger>> snapshot_;

    // Runs handed to logger queues and not yet written by all of them.
    std::mutex deliveriesMutex_;
    std::condition_variable deliveriesDone_;
    size_t deliveries_ = 0;
};

void flushAtExit()
{
    DDLog::applicationWillTerminate();
}

LoggingCore& core()
{
    static LoggingCore& instance = [] () -> LoggingCore& {
        static logging_internal::Immortal<LoggingCore> storage;
        std::atexit(flushAtExit);
        return storage.get();
    }();
    return instance;
}

}

void DDLog::log(bool asynchronous, uint64_t level, uint64_t flag, int32_t context, const char* file,
    const char* function, int32_t line, const Value& tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logArgs(asynchronous, level, flag, context, file, function, line, tag, format, args);
    va_end(args);
}

void DDLog::logArgs(bool asynchronous, uint64_t level, uint64_t flag, int32_t context, const char* file,
    const char* function, int32_t line, const Value& tag, const char* format, va_list args)
{
    if (!format)
        return;
    std::string text = logging_internal::formatText(format, args);
    queueLogMessage(DDLogMessage(std::move(text), level, flag, context, file, function, line, tag, 0, std::nullopt), asynchronous);
}

void DDLog::log(bool asynchronous, DDLogMessage message)
{
    queueLogMessage(std::move(message), asynchronous);
}

void DDLog::queueLogMessage(DDLogMessage message, bool asynchronously)
{
    core().enqueueMessage(std::move(message), asynchronously);
}

void DDLog::addLogger(std::shared_ptr<DDLogger> logger)
{
    addLogger(std::move(logger), kLogLevelAll);
}

void DDLog::addLogger(std::shared_ptr<DDLogger> logger, uint64_t withLogLevel)
{
    if (!logger)
        return;
    core().runInOrderAsynchronously([logger = std::move(logger), withLogLevel]() mutable {
        core().addNode(std::move(logger), withLogLevel);
    });
}

void DDLog::removeLogger(const std::shared_ptr<DDLogger>& logger)
{
    if (!logger)
        return;
    core().runInOrderAsynchronously([logger] { core().removeNode(logger.get()); });
}

void DDLog::removeAllLoggers()
{
    core().runInOrderAsynchronously([] { core().removeAllNodes(); });
}

std::vector<std::shared_ptr<DDLogger>> DDLog::allLoggers()
{
    if (tOnLoggingThread)
        return core().snapshot();
    std::vector<std::shared_ptr<DDLogger>> loggers;
    core().runInOrder([&] { loggers = core().registeredLoggers(); });
    return loggers;
}

void DDLog::flushLog()
{
    core().runInOrder([] { core().flushNodes(); });
}

ThreadQueue& DDLog::loggingQueue()
{
    return core().queue();
}

void DDLog::applicationWillTerminate()
{
    flushLog();
}

bool DDLog::isOnLoggingThread()
{
    return tOnLoggingThread;
}

void DDLog::resetForTesting()
{
    LORVANE_ASSERT(!tOnLoggingThread);
    core().runInOrder([] { core().forgetRegistrations(); });
    logging_internal::resetLoggerFailureCount();
}

void DDLog::setNumProcessorsForTesting(unsigned count)
{
    core().setNumProcessors(count);
}

void DDLog::adoptLoggerQueue(ThreadQueue& queue)
{
    adoptQueue(queue);
}

void DDLog::runInOrder(std::function<void()> step)
{
    core().runInOrder(std::move(step));
}

void DDLog::runInOrderAsynchronously(std::function<void()> step)
{
    core().runInOrderAsynchronously(std::move(step));
}

}
