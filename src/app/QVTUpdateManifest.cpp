#include "app/QVTUpdateManifest.h"

#include "logging/core/Log.h"
#include "platform/core/Json.h"
#include "platform/core/SystemLog.h"
#include "platform/core/URL.h"
#include "platform/net/HttpTransfer.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace lorvane {

namespace {

bool isHttps(std::string_view scheme)
{
    constexpr std::string_view kHttps = "https";
    return std::equal(scheme.begin(), scheme.end(), kHttps.begin(), kHttps.end(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

}

std::vector<int64_t> QVTVersionComponents(std::string_view version)
{
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    std::vector<int64_t> components;
    std::optional<int64_t> current;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            int64_t digit = c - '0';
            int64_t value = current.value_or(0);
            current = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
            continue;
        }
        if (current)
            components.push_back(*current);
        current.reset();
    }
    if (current)
        components.push_back(*current);
    return components;
}

bool QVTVersionIsNewer(std::span<const int64_t> installed, std::span<const int64_t> available)
{
    size_t length = std::max(installed.size(), available.size());
    for (size_t i = 0; i < length; ++i) {
        int64_t mine = i < installed.size() ? installed[i] : 0;
        int64_t theirs = i < available.size() ? available[i] : 0;
        if (mine != theirs)
            return mine < theirs;
    }
    return false;
}

QVTUpdateManifestVerdict evaluateUpdateManifest(
    const std::optional<std::string>& manifestText, const std::string& installedVersion)
{
    using Outcome = QVTUpdateManifestVerdict::Outcome;
    QVTUpdateManifestVerdict verdict;
    if (!manifestText) {
        DDLogInfo("No update manifest came back, skipping the update check");
        return verdict;
    }
    std::optional<Value> manifest = json::parse(*manifestText);
    if (!manifest || !manifest->isDictionary()) {
        DDLogWarn("The auto update response is no JSON object, skipping the update check");
        verdict.outcome = Outcome::NotAnObject;
        return verdict;
    }
    const Value* version = manifest->find("Version");
    std::string available = version && version->isString() ? version->asString() : std::string();
    DDLogInfo("Installed version %s, version available in production %s", installedVersion.c_str(),
        version && version->isString() ? available.c_str() : "(none)");
    std::vector<int64_t> availableComponents = QVTVersionComponents(available);
    if (availableComponents.empty()) {
        DDLogWarn("No usable version in the auto update response, skipping the update check");
        verdict.outcome = Outcome::NoUsableVersion;
        return verdict;
    }
    verdict.availableVersion = available;
    if (!QVTVersionIsNewer(QVTVersionComponents(installedVersion), availableComponents)) {
        DDLogInfo("Installed version %s is not older than the production version %s, continuing with the installed "
                  "version",
            installedVersion.c_str(), available.c_str());
        verdict.outcome = Outcome::NotNewer;
        return verdict;
    }
    const Value* path = manifest->find("LorvaneDownloadPath");
    std::optional<URL> installer = path && path->isString() ? URL::parse(path->asString()) : std::nullopt;
    if (!installer || !isHttps(installer->scheme()) || !installer->host()) {
        DDLogError("The auto update response names no https address of the installer, skipping the update");
        verdict.outcome = Outcome::InstallerNotHttps;
        return verdict;
    }
    verdict.outcome = Outcome::Newer;
    verdict.downloadURL = installer->absoluteString();
    return verdict;
}

struct QVTUpdateManifestFetch::State {
    std::mutex mutex;
    Completion completion; // cleared once run or dropped
    std::optional<HttpTransfer> transfer;
};

QVTUpdateManifestFetch::QVTUpdateManifestFetch(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

QVTUpdateManifestFetch::~QVTUpdateManifestFetch()
{
    std::optional<HttpTransfer> transfer;
    {
        std::lock_guard lock(state_->mutex);
        state_->completion = nullptr;
        transfer = state_->transfer;
    }
    if (transfer)
        transfer->cancel();
}

std::unique_ptr<QVTUpdateManifestFetch> QVTUpdateManifestFetch::start(
    Runtime& runtime, const std::string& url, Duration timeout, Completion completion)
{
    auto state = std::make_shared<State>();
    state->completion = std::move(completion);
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.maximumResponseBodyLength = kMaximumManifestLength;
    DispatchQueue& mainQueue = runtime.mainQueue();
    std::lock_guard lock(state->mutex);
    // The fetch and its runtime outlive every post of the transfer (see the
    // completion), so the main queue may be borrowed.
    state->transfer = HttpTransfer::start(std::move(request), [state, &mainQueue](const HttpResponse& response) {
        std::optional<std::string> text;
        if (response.error)
            systemlog::send(systemlog::Priority::Warning,
                "Auto update request failed: " + response.error->localizedDescription);
        else {
            text = std::string(response.body.begin(), response.body.end());
            systemlog::send(systemlog::Priority::Notice, "Auto update response: " + *text);
        }
        // Under the lock: once the fetch is gone (on the main thread, before
        // its runtime) nothing is posted any more.
        std::lock_guard lock(state->mutex);
        if (!state->completion)
            return;
        mainQueue.async([state, text = std::move(text)] {
            Completion completion;
            {
                std::lock_guard lock(state->mutex);
                completion = std::move(state->completion);
                state->completion = nullptr;
            }
            if (completion)
                completion(text);
        });
    });
    return std::unique_ptr<QVTUpdateManifestFetch>(new QVTUpdateManifestFetch(std::move(state)));
}

}
