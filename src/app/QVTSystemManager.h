#pragma once

#include "platform/core/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

class SystemSettings;
class Workspace;

// The desktop's own settings that an exam changes and the quit puts back:
// speech input (the voice assistant and dictation), the touch strip's
// presentation, and the folder where the system's screenshot shortcuts save
// (redirected into a hidden, randomly named temporary folder that the quit
// removes).
//
// The values found at start are cached in the persistent client settings.
// A "restore pending" marker is stored with every change the lockdown makes
// and cleared by the restore, so that a start after a run that did not end
// properly (a crash, a power loss) first puts the cached originals back
// instead of caching the exam's values as originals. The screenshot
// redirection keeps its own marker ("newDestination") the same way.
//
// Settings the system does not have (all of them on Linux) answer
// "unsupported": nothing is cached, changed or restored, no agent of them is
// looked for, and that is logged once.
//
// Threads: main thread only. Lifetime: borrows the system settings and the
// workspace (to restart the system agents that read these settings), which
// outlive it. Owned by the application controller.
class QVTSystemManager {
public:
    static constexpr std::string_view kAssistantDomain = "com.apple.assistant.support";
    static constexpr std::string_view kAssistantEnabledKey = "Assistant Enabled";
    static constexpr std::string_view kDictationDomain = "com.apple.speech.recognition.AppleSpeechRecognition.prefs";
    static constexpr std::string_view kDictationEnabledKey = "DictationIMMasterDictationEnabled";
    static constexpr std::string_view kRemoteDictationEnabledKey = "Dictation Enabled";
    static constexpr std::string_view kTouchBarDomain = "com.apple.touchbar.agent";
    static constexpr std::string_view kTouchBarGlobalKey = "PresentationModeGlobal";
    static constexpr std::string_view kTouchBarFnModesKey = "PresentationModeFnModes";
    static constexpr std::string_view kScreenCaptureDomain = "com.apple.screencapture";
    static constexpr std::string_view kScreenCaptureLocationKey = "location";
    // Keys of the persistent client settings.
    static constexpr std::string_view kCachedSiriKey = "cachedSiriSettingKey";
    static constexpr std::string_view kCachedDictationKey = "cachedDictationSettingKey";
    static constexpr std::string_view kCachedRemoteDictationKey = "cachedRemoteDictationSettingKey";
    static constexpr std::string_view kCachedTouchBarGlobalKey = "cachedTouchBarGlobalSettingsKey";
    static constexpr std::string_view kCachedTouchBarFnKey = "cachedTouchBarFnDictionarySettingsKey";
    static constexpr std::string_view kRestorePendingKey = "cachedSystemSettingsRestorePending";
    static constexpr std::string_view kCurrentDestinationKey = "currentDestination";
    static constexpr std::string_view kNewDestinationKey = "newDestination";
    // Bundle identifiers of the agents that read these settings.
    static constexpr std::string_view kTouchBarAgentIdentifier = "com.apple.controlstrip";
    static constexpr std::string_view kSystemUIServerIdentifier = "com.apple.systemuiserver";

    QVTSystemManager(SystemSettings& settings, Workspace& workspace);

    // At every start: caches the values found now. When a restore is still
    // pending from the last run, the cached values are put back first.
    void cacheCurrentSystemSettings();
    // Writes the cached values back and clears the marker; true when a
    // cached touch-strip presentation value existed.
    bool restoreSystemSettings();
    // Whether the lockdown changed something the restore has to put back.
    bool restorePending() const;

    // The lockdown's changes. Speech input: the settings `allowSiri` and
    // `allowDictation` decide; only values that differ are written.
    void conditionallyDisableSpeechInput();
    // The touch strip shows only its full control strip; then its agent is
    // ended (killTouchBarAgent) so that it starts again with the new values.
    // True when an agent ran.
    bool disableTouchBarFeatures();
    // Ends every running touch-strip agent; true when one ran. Where the
    // system has no touch strip (Linux) it has no agent either: "unsupported",
    // and no process is looked at, whatever its name.
    bool killTouchBarAgent();

    // Screenshots into a temporary folder (when the settings block them).
    void preventScreenCapture();
    // The location back, the folder removed; false only when removing failed.
    bool restoreScreenCapture();
    // The redirection as the settings of a restarted session want it.
    void adjustScreenCapture();

    const std::string& scLocation() const { return scLocation_; }
    const std::string& scTempPath() const { return scTempPath_; }

    // Whether a model identifier names a machine with a built-in display
    // ("Book" or "iMac" in it, case-sensitive).
    static bool hasBuiltinDisplay(std::string_view modelIdentifier);
    // Whether `name` is the form of a redirection folder's name this program
    // writes: a full stop and 64 lowercase hexadecimal digits.
    static bool isRedirectionFolderName(std::string_view name);

private:
    // The value (nullopt when not set); `supported` false when the system
    // has no such setting.
    std::optional<Value> read(std::string_view domain, std::string_view key, bool* supported = nullptr);
    bool write(const std::optional<Value>& value, std::string_view domain, std::string_view key);
    bool readBool(std::string_view domain, std::string_view key);
    void markRestorePending();
    std::string getStoredNewScreenCaptureLocation();
    bool changeAndVerifyScreenCaptureLocation(const std::string& path);
    bool changeScreenCaptureLocation(const std::string& path);
    bool removeTempDirectory(const std::string& name);
    void killApplications(std::string_view bundleIdentifier, const char* what);

    SystemSettings& settings_;
    Workspace& workspace_;
    std::string scLocation_;
    std::string scTempPath_;
    bool loggedUnsupported_ = false;
};

}
