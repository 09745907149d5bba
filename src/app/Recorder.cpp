#include "app/Recorder.h"

#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/core/SystemLog.h"
#include "platform/system/MediaAccess.h"

#include <cerrno>
#include <memory>

namespace lorvane {

namespace {

void logLine(const std::string& text)
{
    systemlog::send(systemlog::Priority::Notice, text);
}

// Removes an earlier probe; false (logged) when one is there and stays.
bool removeEarlierProbe(const std::string& path)
{
    Error error;
    if (files::removeFile(path, &error) || error.code == ENOENT)
        return true;
    logLine("Error deleting existing movie " + error.localizedDescription);
    return false;
}

}

std::string Recorder::probeFilePath()
{
    return Paths::runtimeFolder() + "/" + std::string(kProbeFileName);
}

void Recorder::screenRecording(Runtime& runtime, MediaAccess& mediaAccess)
{
    std::string path = probeFilePath();
    Error error;
    bool folderReady = files::createPrivateDirectory(Paths::runtimeFolder(), &error);
    if (!mediaAccess.screenCaptureAllowed()) {
        if (folderReady)
            (void)removeEarlierProbe(path);
        logLine("Screen recording permission denied. Please grant permission in System Preferences > Security & Privacy "
                "> Privacy > Screen Recording");
        return;
    }
    if (!folderReady) {
        logLine("Cannot use the folder of the screen recording probe: " + error.localizedDescription);
        return;
    }
    logLine("Temp directory " + path);
    if (!removeEarlierProbe(path))
        return;
    if (!files::createFileExclusively(path, 0600, &error)) {
        logLine("Cannot start the screen recording probe: " + error.localizedDescription);
        return;
    }
    // The timer keeps itself (and so the probe) alive until it has fired.
    auto timer = std::make_shared<std::unique_ptr<Timer>>();
    *timer = runtime.scheduleMainTimer(kRecordingTime, Duration::zero(), RunLoopMode::Default, [timer, path] {
        logLine("Did finish recording to " + path + " due to error (none)");
        timer->reset();
    });
}

}
