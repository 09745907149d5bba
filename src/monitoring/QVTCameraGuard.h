#pragma once

#include "monitoring/QVTCameraDevice.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// Keeps a proctored exam to exactly one real camera: finds the machine's
// video sources (platform Cameras), judges them against the settings (no
// virtual camera, not more than one camera, an allow-list of names) and,
// while the exam runs, checks again every 5 seconds and whenever a camera is
// connected or disconnected, telling its handler once per offending episode.
//
// Verdicts: kVerdictAcceptable, kVerdictMoreThanOneCamera,
// kVerdictVirtualCamera. Settings, read on every verdict:
// "blockMoreThanOneCamera" and "blockObsCamera" (both YES when absent) and
// "allowedCameraNames" (names of cameras that never offend, compared without
// case; empty entries ignored; a list holding anything but texts counts as
// empty).
//
// On Linux the one source is video4linux: there are no desk-view or
// tethered-device-screen cameras to spare, and loopback devices are seen
// whatever "cameraDetectionUsesCoreMediaIO" says, so that setting is not read.
//
// Threads: every operation may be called from any thread (the lockdown asks
// for a verdict on the main thread, machine information from the WebSocket
// server's queue). The watch checks on its own serial queue (kQueueLabel);
// the handler runs on the main queue; a call queued there that has not
// started when stopWatching() runs is dropped. Lifetime: class-level state
// for the whole process.
class QVTCameraGuard {
public:
    static constexpr int64_t kVerdictAcceptable = 0;
    static constexpr int64_t kVerdictMoreThanOneCamera = 1;
    static constexpr int64_t kVerdictVirtualCamera = 2;

    static constexpr const char* kWatcherName = "CameraWatchDog";
    static constexpr const char* kQueueLabel = "org.tarnwick.camera-watch";
    static constexpr Duration kCheckInterval = std::chrono::seconds(5);
    static constexpr Duration kCheckLeeway = std::chrono::seconds(1);

    using Handler = std::function<void(int64_t verdict, const std::vector<std::string>& names)>;

    // The cameras attached now, each once (by key), in the system's order.
    static std::vector<QVTCameraDevice> detectedCameras();
    static bool hasBuiltInCamera();
    static std::vector<std::string> cameraNames();

    // The verdict on the cameras attached now; the offending cameras' names
    // go to `names` when given (empty for kVerdictAcceptable). With both
    // blocking settings off it answers kVerdictAcceptable without looking.
    static int64_t evaluateOffendingNames(std::vector<std::string>* names);

    // The message for the candidate, with the names one per line; nullopt
    // for verdicts other than 1 and 2.
    static std::optional<std::string> candidateMessageForVerdict(
        int64_t verdict, const std::vector<std::string>& names);

    // Starts the watch (nothing while one runs): registers the periodic
    // watcher kWatcherName, checks at once and then every kCheckInterval, and
    // on every connection change. The handler hears each new non-zero
    // verdict once, and again only after a check found nothing offending.
    static void startWatchingWithHandler(Handler handler);
    // Ends the watch; a check in progress finishes without telling the
    // handler. The change count stays until the next start.
    static void stopWatching();
    // Cameras connected plus disconnected since the watch started.
    static uint64_t cameraChangeCount();
    // The settings "blockMoreThanOneCamera" and "blockObsCamera" (YES when absent).
    static bool blockMoreThanOneCameraEnabled();
    static bool blockVirtualCameraEnabled();

    // Ends any watch and forgets every state (the last summary logged, the
    // cameras described, the change count).
    static void resetForTesting();
};

}
