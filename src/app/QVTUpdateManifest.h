#pragma once

#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The numbers of a version text: the runs of decimal digits, in order.
// Numbers too large for 64 bits count as the largest one, so that a remote
// text can never overflow. e.g. "3.2.1" => 3, 2, 1; "v10-beta2" => 10, 2;
// "beta" => (none).
std::vector<int64_t> QVTVersionComponents(std::string_view version);

// Whether `available` is a newer version than `installed`: compared number by
// number from the first, a missing number counting as 0 ("3.2" equals
// "3.2.0"; "3.10" is newer than "3.9").
bool QVTVersionIsNewer(std::span<const int64_t> installed, std::span<const int64_t> available);

// What the update manifest ({"Version": "3.2.1", "LorvaneDownloadPath":
// "https://..."}) says about the installed version.
struct QVTUpdateManifestVerdict {
    enum class Outcome {
        NoManifest,        // nothing came back
        NotAnObject,       // not a JSON object
        NoUsableVersion,   // "Version" missing, not text or without digits
        NotNewer,          // the installed version is as new or newer
        InstallerNotHttps, // newer, but the installer's address is not https
        Newer,             // newer, to be downloaded from downloadURL
    };
    Outcome outcome = Outcome::NoManifest;
    std::string availableVersion;
    std::string downloadURL;
};

// Reads the manifest text against the installed version and logs what it
// found. Never fails: a manifest that cannot be used means "no update".
QVTUpdateManifestVerdict evaluateUpdateManifest(
    const std::optional<std::string>& manifestText, const std::string& installedVersion);

// The asynchronous fetch of the update manifest, bounded by a time-out, so
// that a slow or silent update service never holds the start-up (or the main
// thread) longer than that.
//
// Threads: made, used and destroyed on the main thread; the completion runs
// there on a later turn, exactly once, unless the fetch is destroyed first
// (the transfer is then cancelled and the completion dropped).
class QVTUpdateManifestFetch {
public:
    static constexpr Duration kTimeout = std::chrono::seconds(10);
    // Bodies beyond this are cut, which makes them no valid JSON.
    static constexpr size_t kMaximumManifestLength = 64 * 1024;

    // The completion gets the body (UTF-8, any status) or nullopt when no
    // reply came in time.
    using Completion = std::function<void(std::optional<std::string> manifestText)>;

    // Starts a GET of `url` and returns at once.
    static std::unique_ptr<QVTUpdateManifestFetch> start(
        Runtime& runtime, const std::string& url, Duration timeout, Completion completion);

    ~QVTUpdateManifestFetch();
    QVTUpdateManifestFetch(const QVTUpdateManifestFetch&) = delete;
    QVTUpdateManifestFetch& operator=(const QVTUpdateManifestFetch&) = delete;

    struct State;

private:
    explicit QVTUpdateManifestFetch(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}
