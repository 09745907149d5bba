#include "monitoring/QVTCameraGuard.h"

#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "monitoring/ProcessManager.h"
#include "platform/core/Unicode.h"
#include "platform/system/Cameras.h"
#include "platform/system/System.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace lorvane {

namespace {

constexpr const char* kSource = "V4L2";
constexpr const char* kUnnamedCamera = "unnamed camera";
// The cameras described in the log are remembered so that each is described
// once; past this many, new ones are no longer described.
constexpr size_t kMaxDescribedCameras = 1024;

// The running watch. Guarded by `mutex`; `generation` tells a check or a
// queued handler call whether the watch it belongs to still runs.
struct WatchState {
    std::mutex mutex;
    bool watching = false;
    uint64_t generation = 0;
    std::shared_ptr<const QVTCameraGuard::Handler> handler;
    std::shared_ptr<DispatchQueue> queue;
    std::unique_ptr<Timer> timer;
    std::unique_ptr<CameraObservation> observation;
    std::set<std::string> knownCameraIDs;
    bool offendingCameraReported = false;
};

struct State {
    WatchState watch;
    std::atomic<uint64_t> cameraChangeCount { 0 };
    std::mutex summaryMutex;
    std::string lastLoggedCameraSummary;
    std::mutex describedMutex;
    std::set<std::string> describedCameraIDs;
};

State& state()
{
    static State instance;
    return instance;
}

std::string joined(const std::vector<std::string>& names, const std::string& separator)
{
    std::string text;
    for (const auto& name : names) {
        if (!text.empty())
            text += separator;
        text += name;
    }
    return text;
}

// Logs `summary` unless it is the summary logged last.
void logSummaryIfChanged(const std::string& summary)
{
    State& s = state();
    {
        std::lock_guard lock(s.summaryMutex);
        if (s.lastLoggedCameraSummary == summary)
            return;
        s.lastLoggedCameraSummary = summary;
    }
    DDLogInfo("%s", summary.c_str());
}

void describeOnce(const CameraDevice& device, const std::string& key)
{
    State& s = state();
    {
        std::lock_guard lock(s.describedMutex);
        if (s.describedCameraIDs.size() >= kMaxDescribedCameras || !s.describedCameraIDs.insert(key).second)
            return;
    }
    DDLogInfo("Camera seen: '%s' uid=%s driver=%s device=%s built-in=%s virtual=%s", device.name.c_str(),
        device.uniqueID.c_str(), device.driver.c_str(), device.devicePath.c_str(), device.builtIn ? "yes" : "no",
        device.virtualDevice ? "yes" : "no");
}

std::set<std::string> keysOf(const std::vector<QVTCameraDevice>& cameras)
{
    std::set<std::string> keys;
    for (const auto& camera : cameras)
        keys.insert(camera.key());
    return keys;
}

struct Settings {
    bool blockMoreThanOneCamera = true;
    bool blockObsCamera = true;
    std::set<std::string> allowedNames; // case folded
};

Settings readSettings()
{
    auto& store = QVTEncryptedUserDefaults::standardUserDefaults();
    Settings settings;
    settings.blockMoreThanOneCamera = store.secureBoolForKey(prefixKey("blockMoreThanOneCamera"), true);
    settings.blockObsCamera = store.secureBoolForKey(prefixKey("blockObsCamera"), true);
    return settings;
}

void readAllowList(Settings& settings)
{
    auto names
        = QVTEncryptedUserDefaults::standardUserDefaults().secureStringArrayForKey(prefixKey("allowedCameraNames"));
    for (const auto& name : names.value_or(std::vector<std::string> {})) {
        if (!name.empty())
            settings.allowedNames.insert(unicode::foldCase(name));
    }
}

// The verdict on `cameras` (already detected) under `settings`.
int64_t evaluateCameras(
    const std::vector<QVTCameraDevice>& cameras, const Settings& settings, std::vector<std::string>& names)
{
    std::string list;
    for (const auto& camera : cameras) {
        if (!list.empty())
            list += ", ";
        list += camera.name + " (" + (camera.isBuiltIn ? "built-in, " : "") + camera.source + ")";
    }
    char count[32];
    std::snprintf(count, sizeof count, "%zu", cameras.size());
    logSummaryIfChanged(std::string("Camera check: ") + count + " camera(s) attached: " + list);

    auto isAllowed = [&](const QVTCameraDevice& camera) {
        return settings.allowedNames.count(unicode::foldCase(camera.name)) != 0;
    };

    if (settings.blockObsCamera) {
        for (const auto& camera : cameras) {
            if (isAllowed(camera))
                continue;
            std::string lower = unicode::foldCase(camera.name);
            bool looksVirtual = lower.find("obs") != std::string::npos || lower.find("virtual") != std::string::npos;
            if ((camera.isVirtual && !camera.isBuiltIn) || looksVirtual)
                names.push_back(camera.name);
        }
        if (!names.empty()) {
            DDLogError("Virtual camera found: %s", joined(names, ", ").c_str());
            return QVTCameraGuard::kVerdictVirtualCamera;
        }
    }

    if (settings.blockMoreThanOneCamera && cameras.size() > 1) {
        for (const auto& camera : cameras) {
            if (isAllowed(camera)) {
                DDLogInfo("excluding camera as per allowed list: %s", camera.name.c_str());
                continue;
            }
            if (camera.isBuiltIn) {
                DDLogInfo("excluding built-in camera: %s", camera.name.c_str());
                continue;
            }
            names.push_back(camera.name);
        }
        if (!names.empty()) {
            DDLogError("Connected multiple cameras: %s", joined(names, ", ").c_str());
            return QVTCameraGuard::kVerdictMoreThanOneCamera;
        }
    }
    return QVTCameraGuard::kVerdictAcceptable;
}

// Whether the watch of `generation` still runs; with the lock held.
bool isCurrentWatch(const WatchState& watch, uint64_t generation)
{
    return watch.watching && watch.generation == generation;
}

// One check of the watch of `generation`, on the camera queue.
void check(uint64_t generation)
{
    State& s = state();
    WatchState& watch = s.watch;
    {
        std::lock_guard lock(watch.mutex);
        if (!isCurrentWatch(watch, generation))
            return;
    }
    std::vector<QVTCameraDevice> cameras = QVTCameraGuard::detectedCameras();
    std::set<std::string> keys = keysOf(cameras);
    size_t connected = 0;
    size_t disconnected = 0;
    {
        std::lock_guard lock(watch.mutex);
        if (!isCurrentWatch(watch, generation))
            return;
        if (keys != watch.knownCameraIDs) {
            for (const auto& key : keys)
                connected += watch.knownCameraIDs.count(key) == 0;
            for (const auto& key : watch.knownCameraIDs)
                disconnected += keys.count(key) == 0;
            watch.knownCameraIDs = keys;
        }
    }
    if (connected + disconnected > 0) {
        s.cameraChangeCount.fetch_add(connected + disconnected);
        DDLogWarn("Cameras changed during the exam: %zu connected, %zu disconnected", connected, disconnected);
    }

    std::vector<std::string> names;
    Settings settings = readSettings();
    int64_t verdict = QVTCameraGuard::kVerdictAcceptable;
    if (settings.blockMoreThanOneCamera || settings.blockObsCamera) {
        readAllowList(settings);
        verdict = evaluateCameras(cameras, settings, names);
    } else {
        logSummaryIfChanged("No camera related configurations enabled");
    }

    std::shared_ptr<const QVTCameraGuard::Handler> handler;
    {
        std::lock_guard lock(watch.mutex);
        if (!isCurrentWatch(watch, generation))
            return;
        if (verdict == QVTCameraGuard::kVerdictAcceptable) {
            watch.offendingCameraReported = false;
            return;
        }
        if (watch.offendingCameraReported)
            return;
        watch.offendingCameraReported = true;
        handler = watch.handler;
    }
    DDLogError("Camera check failed during the exam: %s", joined(names, ", ").c_str());
    if (!handler)
        return;
    Runtime::shared().mainQueue().async([handler, generation, verdict, names] {
        {
            WatchState& current = state().watch;
            std::lock_guard lock(current.mutex);
            if (!isCurrentWatch(current, generation))
                return;
        }
        (*handler)(verdict, names);
    });
}

}

// static
std::vector<QVTCameraDevice> QVTCameraGuard::detectedCameras()
{
    std::vector<QVTCameraDevice> cameras;
    std::set<std::string> seen;
    for (const CameraDevice& device : System::shared().cameras().cameras()) {
        QVTCameraDevice camera;
        camera.name = device.name.empty() ? kUnnamedCamera : device.name;
        camera.uniqueID = device.uniqueID;
        camera.isBuiltIn = device.builtIn;
        camera.isVirtual = device.virtualDevice;
        camera.source = kSource;
        if (!seen.insert(camera.key()).second)
            continue;
        describeOnce(device, camera.key());
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

// static
bool QVTCameraGuard::hasBuiltInCamera()
{
    auto cameras = detectedCameras();
    return std::any_of(cameras.begin(), cameras.end(), [](const QVTCameraDevice& camera) { return camera.isBuiltIn; });
}

// static
std::vector<std::string> QVTCameraGuard::cameraNames()
{
    std::vector<std::string> names;
    for (const auto& camera : detectedCameras())
        names.push_back(camera.name);
    return names;
}

// static
int64_t QVTCameraGuard::evaluateOffendingNames(std::vector<std::string>* names)
{
    if (names)
        names->clear();
    Settings settings = readSettings();
    if (!settings.blockMoreThanOneCamera && !settings.blockObsCamera) {
        logSummaryIfChanged("No camera related configurations enabled");
        return kVerdictAcceptable;
    }
    readAllowList(settings);
    std::vector<std::string> offending;
    int64_t verdict = evaluateCameras(detectedCameras(), settings, offending);
    if (names)
        *names = std::move(offending);
    return verdict;
}

// static
std::optional<std::string> QVTCameraGuard::candidateMessageForVerdict(
    int64_t verdict, const std::vector<std::string>& names)
{
    std::string list = joined(names, "\n");
    if (verdict == kVerdictMoreThanOneCamera)
        return "More than one camera was found:\n\n" + list
            + "\n\nFor this test only a single hardware camera is allowed. Quit QVT, disconnect the additional "
              "cameras, and start the test again.";
    if (verdict == kVerdictVirtualCamera)
        return "A virtual camera was found:\n\n" + list
            + "\n\nFor this test only a single hardware camera is allowed. Quit QVT, remove the virtual camera "
              "software, and start the test again.";
    return std::nullopt;
}

// static
void QVTCameraGuard::startWatchingWithHandler(Handler handler)
{
    State& s = state();
    WatchState& watch = s.watch;
    std::set<std::string> known = keysOf(detectedCameras());
    uint64_t generation;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(watch.mutex);
        if (watch.watching)
            return;
        watch.watching = true;
        generation = ++watch.generation;
        watch.handler = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
        watch.knownCameraIDs = known;
        watch.offendingCameraReported = false;
        s.cameraChangeCount.store(0);
        watch.queue = Runtime::shared().createSerialQueue(kQueueLabel);
        queue = watch.queue;
    }
    QVTSessionState::registerPeriodicWatcher(kWatcherName, std::chrono::duration<double>(kCheckInterval).count());

    Error error;
    auto observation = System::shared().cameras().observeConnections(
        queue, [generation] { check(generation); }, &error);
    if (!observation)
        DDLogWarn("Cannot observe camera connections (%s); checking every %.0f s only",
            error.localizedDescription.c_str(), std::chrono::duration<double>(kCheckInterval).count());
    auto timer = ProcessManager::createDispatchTimerWithInterval(static_cast<uint64_t>(kCheckInterval.count()),
        static_cast<uint64_t>(kCheckLeeway.count()), *queue,
        [generation] { QVTSessionState::runWatcherTick(kWatcherName, [generation] { check(generation); }); });
    {
        std::lock_guard lock(watch.mutex);
        if (isCurrentWatch(watch, generation)) {
            watch.observation = std::move(observation);
            watch.timer = std::move(timer);
        }
    }
    // A watch stopped meanwhile: what was made for it goes here, outside the lock.
    if (timer)
        timer->cancel();
    DDLogInfo("Watching cameras every %.0f s; %zu camera(s) present at exam start",
        std::chrono::duration<double>(kCheckInterval).count(), known.size());
}

// static
void QVTCameraGuard::stopWatching()
{
    WatchState& watch = state().watch;
    std::unique_ptr<Timer> timer;
    std::unique_ptr<CameraObservation> observation;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(watch.mutex);
        if (!watch.watching)
            return;
        watch.watching = false;
        ++watch.generation;
        timer = std::move(watch.timer);
        observation = std::move(watch.observation);
        queue = std::move(watch.queue);
        handler = std::move(watch.handler);
        watch.knownCameraIDs.clear();
    }
    // Without the lock: a check that runs now may be waiting for it.
    if (timer)
        timer->cancel();
    observation.reset();
    timer.reset();
    queue.reset();
}

// static
uint64_t QVTCameraGuard::cameraChangeCount()
{
    return state().cameraChangeCount.load();
}

// static
bool QVTCameraGuard::blockMoreThanOneCameraEnabled()
{
    return readSettings().blockMoreThanOneCamera;
}

// static
bool QVTCameraGuard::blockVirtualCameraEnabled()
{
    return readSettings().blockObsCamera;
}

// static
void QVTCameraGuard::resetForTesting()
{
    stopWatching();
    State& s = state();
    s.cameraChangeCount.store(0);
    {
        std::lock_guard lock(s.summaryMutex);
        s.lastLoggedCameraSummary.clear();
    }
    std::lock_guard lock(s.describedMutex);
    s.describedCameraIDs.clear();
}

}
