#include "global/QVTSessionState.h"

#include "global/MyGlobals.h"
#include "platform/core/Assert.h"
#include "platform/core/Files.h"
#include "platform/core/URL.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Displays.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace lorvane {

namespace {

constexpr size_t kMaximumBlockedDomains = 500;
constexpr double kStallIntervals = 3;
constexpr const char* kDisplayWatcherName = "DisplayWatchDog";

struct WatcherRecord {
    bool periodic = false;
    double interval = 0;
    // Monotonic times; nullopt = never (lastTick) or idle (tickStarted).
    std::optional<Duration> lastTick;
    std::optional<Duration> tickStarted;
    double lastDuration = 0;
};

struct State {
    std::mutex lock;
    // Ordered by plain byte comparison of the names, as the report lists them.
    std::map<std::string, WatcherRecord> watchers;
    std::vector<std::string> blockedDomains;
    std::set<std::string> blockedDomainsSeen;
    std::string closingReason;
    bool exitQVTFromBrowser = false;
    bool sessionActive = false;
    uint64_t displayChangeCount = 0;
    uint32_t lastSeenDisplayCount = 0;
    std::shared_ptr<QVTSessionState::FileLogger> fileLogger;
    QVTSessionState::LogSink logSink;

    // Main thread only: the session's displays and the observer of their changes.
    Displays* displays = nullptr;
    FeedSubscription screenChangeObserver;
};

State& state()
{
    static State instance;
    return instance;
}

double seconds(Duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

Duration now()
{
    return Runtime::shared().monotonicNow();
}

void log(uint64_t flag, const std::string& text)
{
    QVTSessionState::LogSink sink;
    {
        std::lock_guard lock(state().lock);
        sink = state().logSink;
    }
    if (sink)
        sink(flag, text);
}

// The record of `name`, made when the name is new. `newRecord` tells whether
// it was. Called under the lock.
WatcherRecord& recordFor(State& s, const std::string& name, bool* newRecord)
{
    auto [it, inserted] = s.watchers.try_emplace(name);
    if (newRecord)
        *newRecord = inserted;
    return it->second;
}

// A heartbeat: `update` runs on the watcher's record under the lock. A
// watcher that never registered gets a record (event-driven) and a log line.
template <class Update> void heartbeat(const std::string& name, Update update)
{
    if (name.empty())
        return;
    bool unknown = false;
    {
        State& s = state();
        std::lock_guard lock(s.lock);
        update(recordFor(s, name, &unknown));
    }
    if (unknown)
        log(MyGlobals::kLogFlagWarning, "Watcher '" + name + "' reported a run without registering; counting it as event-driven");
}

}

QVTSessionState::FileLogger::~FileLogger() = default;

Value QVTSessionState::WatcherStatus::toValue() const
{
    return Value(Value::Dictionary {
        { "WatcherName", Value(name) },
        { "SecondsSinceLastTick", Value(secondsSinceLastTick) },
        { "IsHealthy", Value(isHealthy) },
        { "Status", Value(status) },
        { "SecondsInCurrentTick", Value(secondsInCurrentTick) },
        { "LastTickDurationSeconds", Value(lastTickDurationSeconds) },
    });
}

// static
void QVTSessionState::setLogSink(LogSink sink)
{
    std::lock_guard lock(state().lock);
    state().logSink = std::move(sink);
}

// static
void QVTSessionState::beginExamSession(Displays& displays)
{
    LORVANE_ASSERT(Runtime::shared().isMainThread());
    State& s = state();
    {
        std::lock_guard lock(s.lock);
        if (s.sessionActive)
            return;
    }
    s.displays = &displays;
    uint32_t count = onlineDisplayCount();
    {
        std::lock_guard lock(s.lock);
        s.sessionActive = true;
        s.displayChangeCount = 0;
        s.lastSeenDisplayCount = count;
    }
    registerEventDrivenWatcher(kDisplayWatcherName);
    s.screenChangeObserver = displays.screenParametersChanged().subscribe([] { screenParametersChanged(); });
}

// static
void QVTSessionState::endExamSession()
{
    LORVANE_ASSERT(Runtime::shared().isMainThread());
    State& s = state();
    s.screenChangeObserver.reset();
    s.displays = nullptr;
    std::lock_guard lock(s.lock);
    s.sessionActive = false;
}

// static
uint32_t QVTSessionState::onlineDisplayCount()
{
    LORVANE_ASSERT(Runtime::shared().isMainThread());
    Displays* displays = state().displays;
    if (!displays)
        return 0;
    auto online = displays->onlineDisplays(nullptr);
    return online ? static_cast<uint32_t>(online->size()) : 0;
}

// static
void QVTSessionState::screenParametersChanged()
{
    eventDrivenWatcherDidFire(kDisplayWatcherName);
    uint32_t count = onlineDisplayCount();
    uint32_t previous = 0;
    {
        State& s = state();
        std::lock_guard lock(s.lock);
        if (!s.sessionActive || count == s.lastSeenDisplayCount)
            return;
        previous = s.lastSeenDisplayCount;
        s.lastSeenDisplayCount = count;
        ++s.displayChangeCount;
    }
    log(MyGlobals::kLogFlagWarning,
        "Attached displays changed from " + std::to_string(previous) + " to " + std::to_string(count) + " during the exam");
}

// static
uint64_t QVTSessionState::displayChangeCount()
{
    std::lock_guard lock(state().lock);
    return state().displayChangeCount;
}

// static
void QVTSessionState::setClosingReason(const std::string& reason)
{
    if (reason.empty())
        return;
    {
        std::lock_guard lock(state().lock);
        state().closingReason = reason;
    }
    log(MyGlobals::kLogFlagInfo, "QVT closing reason: " + reason);
}

// static
std::string QVTSessionState::closingReason()
{
    std::lock_guard lock(state().lock);
    return state().closingReason;
}

// static
void QVTSessionState::setExitQVTFromBrowser(bool exit)
{
    std::lock_guard lock(state().lock);
    state().exitQVTFromBrowser = exit;
}

// static
bool QVTSessionState::exitQVTFromBrowser()
{
    std::lock_guard lock(state().lock);
    return state().exitQVTFromBrowser;
}

// static
void QVTSessionState::recordBlockedURL(const std::string& url)
{
    auto parsed = URL::parse(url);
    if (!parsed || !parsed->host() || parsed->host()->empty())
        return;
    const std::string& host = *parsed->host();
    State& s = state();
    std::lock_guard lock(s.lock);
    if (s.blockedDomainsSeen.count(host) || s.blockedDomains.size() >= kMaximumBlockedDomains)
        return;
    s.blockedDomains.push_back(host);
    s.blockedDomainsSeen.insert(host);
}

// static
std::vector<std::string> QVTSessionState::blockedDomains()
{
    std::lock_guard lock(state().lock);
    return state().blockedDomains;
}

// static
void QVTSessionState::registerPeriodicWatcher(const std::string& name, double expectedIntervalSeconds)
{
    if (name.empty())
        return;
    State& s = state();
    std::lock_guard lock(s.lock);
    WatcherRecord& record = recordFor(s, name, nullptr);
    record.periodic = true;
    record.interval = expectedIntervalSeconds;
    record.lastTick = now();
}

// static
void QVTSessionState::registerEventDrivenWatcher(const std::string& name)
{
    if (name.empty())
        return;
    State& s = state();
    std::lock_guard lock(s.lock);
    WatcherRecord& record = recordFor(s, name, nullptr);
    record.periodic = false;
    record.lastTick = now();
}

// static
void QVTSessionState::watcherWillTick(const std::string& name)
{
    heartbeat(name, [](WatcherRecord& record) { record.tickStarted = now(); });
}

// static
void QVTSessionState::watcherDidTick(const std::string& name)
{
    Duration time = now();
    heartbeat(name, [time](WatcherRecord& record) {
        if (record.tickStarted)
            record.lastDuration = seconds(time - *record.tickStarted);
        record.tickStarted.reset();
        record.lastTick = time;
    });
}

// static
void QVTSessionState::eventDrivenWatcherDidFire(const std::string& name)
{
    heartbeat(name, [](WatcherRecord& record) { record.lastTick = now(); });
}

// static
void QVTSessionState::runWatcherTick(const std::string& name, const std::function<void()>& run)
{
    watcherWillTick(name);
    run();
    watcherDidTick(name);
}

// static
std::vector<QVTSessionState::WatcherStatus> QVTSessionState::watcherHealthStatuses()
{
    Duration time = now();
    State& s = state();
    std::lock_guard lock(s.lock);
    std::vector<WatcherStatus> statuses;
    statuses.reserve(s.watchers.size());
    for (const auto& [name, record] : s.watchers) {
        WatcherStatus status;
        status.name = name;
        status.secondsSinceLastTick = record.lastTick ? seconds(time - *record.lastTick) : 0;
        status.status = record.periodic ? "Ok" : "Subscribed";
        if (record.periodic && record.interval > 0 && status.secondsSinceLastTick > kStallIntervals * record.interval) {
            status.status = "Stalled";
            status.isHealthy = false;
        }
        status.secondsInCurrentTick = record.tickStarted ? seconds(time - *record.tickStarted) : 0;
        status.lastTickDurationSeconds = record.lastDuration;
        statuses.push_back(std::move(status));
    }
    return statuses;
}

// static
void QVTSessionState::setFileLogger(std::shared_ptr<FileLogger> logger)
{
    std::lock_guard lock(state().lock);
    state().fileLogger = std::move(logger);
}

namespace {

std::shared_ptr<QVTSessionState::FileLogger> fileLogger()
{
    std::lock_guard lock(state().lock);
    return state().fileLogger;
}

}

// static
std::optional<std::string> QVTSessionState::currentLogFilePath()
{
    auto logger = fileLogger();
    if (!logger)
        return std::nullopt;
    return logger->newestLogFilePath();
}

// static
bool QVTSessionState::loggerIsWriterAlive()
{
    auto path = currentLogFilePath();
    return path && !path->empty() && files::isWritableFile(*path);
}

// static
double QVTSessionState::loggerSecondsSinceLastFlush()
{
    auto path = currentLogFilePath();
    if (!path || path->empty())
        return 0;
    auto status = files::fileStatus(*path, nullptr);
    if (!status)
        return 0;
    double since = Runtime::shared().wallNow().secondsSince1970 - status->modificationDate.secondsSince1970;
    return since > 0 ? since : 0;
}

// static
bool QVTSessionState::overallHealthy()
{
    for (const WatcherStatus& status : watcherHealthStatuses()) {
        if (!status.isHealthy)
            return false;
    }
    auto logger = fileLogger();
    if (logger && logger->loggerExists())
        return loggerIsWriterAlive();
    return true;
}

// static
std::optional<QVTSessionState::WatcherKindForTesting> QVTSessionState::watcherKindForTesting(const std::string& name)
{
    State& s = state();
    std::lock_guard lock(s.lock);
    auto it = s.watchers.find(name);
    if (it == s.watchers.end())
        return std::nullopt;
    return WatcherKindForTesting { it->second.periodic, it->second.interval };
}

// static
void QVTSessionState::resetForTesting()
{
    State& s = state();
    s.screenChangeObserver.reset();
    s.displays = nullptr;
    std::lock_guard lock(s.lock);
    s.watchers.clear();
    s.blockedDomains.clear();
    s.blockedDomainsSeen.clear();
    s.closingReason.clear();
    s.exitQVTFromBrowser = false;
    s.sessionActive = false;
    s.displayChangeCount = 0;
    s.lastSeenDisplayCount = 0;
    s.fileLogger.reset();
}

}
