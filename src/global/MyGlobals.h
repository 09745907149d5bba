#pragma once

#include "platform/core/Value.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The process-wide holder of the little state many parts share and no single
// controller owns: the log level mask every log call tests, the settings file
// in use, start-up flags, kiosk presentation options, the default user agent
// and a saved pasteboard text. Starts afresh at every start; nothing is stored.
//
// Thread safety: any thread may call any accessor. Text and list properties
// are guarded by a lock and copied on read and write; flags and numbers are
// atomics (a stale read of the log mask only changes which messages pass).
class MyGlobals {
public:
    // Log flags, as every log call and logger mask uses them.
    static constexpr uint64_t kLogFlagError = 1;
    static constexpr uint64_t kLogFlagWarning = 2;
    static constexpr uint64_t kLogFlagInfo = 4;
    static constexpr uint64_t kLogFlagDebug = 8;
    static constexpr uint64_t kLogFlagVerbose = 16;
    // The mask until the settings are applied at start-up.
    static constexpr uint64_t kInitialLogLevel = 15;

    static MyGlobals& sharedMyGlobals();

    // The current log mask; every log call asks this first.
    static int32_t ddLogLevel() { return static_cast<int32_t>(sharedMyGlobals().logLevel_.load(std::memory_order_relaxed)); }

    // The classes that extend the settings defaults.
    static std::vector<std::string> QVTExtensions();

    // The program's information dictionary ("CFBundleIdentifier",
    // "CFBundleShortVersionString", "CFBundleVersion", "CFBundleName",
    // "CFBundleDisplayName", "CFBundleExecutable"); nullopt for any other key.
    std::optional<std::string> infoValueForKey(const std::string& key) const;

    // Maps the `logLevel` setting to the mask: 0 => 0, 1 => 3, 2 => 7, 3 => 15,
    // 4 => 31, 5 and above => 0.
    void setDDLogLevel(uint64_t level);
    uint64_t logLevel() const { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(uint64_t mask) { logLevel_.store(mask, std::memory_order_relaxed); }

    bool finishedInitializing() const { return finishedInitializing_; }
    void setFinishedInitializing(bool value) { finishedInitializing_ = value; }
    bool startKioskChangedPresentationOptions() const { return startKioskChangedPresentationOptions_; }
    void setStartKioskChangedPresentationOptions(bool value) { startKioskChangedPresentationOptions_ = value; }
    bool flashChangedPresentationOptions() const { return flashChangedPresentationOptions_; }
    void setFlashChangedPresentationOptions(bool value) { flashChangedPresentationOptions_ = value; }
    bool preferencesReset() const { return preferencesReset_; }
    void setPreferencesReset(bool value) { preferencesReset_ = value; }
    bool reconfiguredWhileStarting() const { return reconfiguredWhileStarting_; }
    void setReconfiguredWhileStarting(bool value) { reconfiguredWhileStarting_ = value; }

    std::vector<std::string> downloadPath() const;
    void setDownloadPath(std::vector<std::string> paths);
    int64_t lastDownloadPath() const { return lastDownloadPath_; }
    void setLastDownloadPath(int64_t index) { lastDownloadPath_ = index; }

    // The settings file in use; nullopt when the settings did not come from a file.
    std::optional<std::string> currentConfigURL() const;
    void setCurrentConfigURL(std::optional<std::string> url);

    std::optional<std::string> pasteboardString() const;
    void setPasteboardString(std::optional<std::string> text);

    uint64_t presentationOptions() const { return presentationOptions_; }
    void setPresentationOptions(uint64_t options) { presentationOptions_ = options; }

    std::optional<std::string> defaultUserAgent() const;
    void setDefaultUserAgent(std::optional<std::string> agent);

    // Key-value access by property name, for the two properties other parts
    // reach by name: "defaultUserAgent" and "pasteboardString". A null Value
    // stands for nil. Returns false for any other key.
    [[nodiscard]] bool setValueForKey(const std::string& key, const Value& value);
    std::optional<Value> valueForKey(const std::string& key) const;

    // Puts every property back to its state at creation (log mask 15).
    void resetForTesting();

    MyGlobals(const MyGlobals&) = delete;
    MyGlobals& operator=(const MyGlobals&) = delete;

private:
    MyGlobals() = default;

    std::atomic<bool> finishedInitializing_ { false };
    std::atomic<bool> startKioskChangedPresentationOptions_ { false };
    std::atomic<bool> flashChangedPresentationOptions_ { false };
    std::atomic<bool> preferencesReset_ { false };
    std::atomic<bool> reconfiguredWhileStarting_ { false };
    std::atomic<int64_t> lastDownloadPath_ { 0 };
    std::atomic<uint64_t> presentationOptions_ { 0 };
    std::atomic<uint64_t> logLevel_ { kInitialLogLevel };

    mutable std::mutex lock_;
    std::vector<std::string> downloadPath_;
    std::optional<std::string> currentConfigURL_;
    std::optional<std::string> pasteboardString_;
    std::optional<std::string> defaultUserAgent_;
};

}
