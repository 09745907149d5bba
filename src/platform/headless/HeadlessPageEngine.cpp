#include "platform/headless/HeadlessPageEngine.h"

#include "platform/core/Assert.h"
#include "platform/core/Paths.h"
#include "platform/headless/HeadlessPage.h"
#include "platform/headless/HeadlessWeb.h"
#include "platform/runtime/Runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace lorvane {

namespace {

// What the engine reports as its agent: the shape of a WebKit agent, which the
// browser's agent builder reads its WebKit version from.
constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

std::string credentialKey(const ProtectionSpace& space)
{
    return space.protocol + "://" + space.host + ":" + std::to_string(space.port) + "/" + space.realm + "/"
        + std::to_string(static_cast<int>(space.method));
}

}

HeadlessPageEngine::HeadlessPageEngine(Runtime& runtime, HeadlessWeb& web, HeadlessPasteboard& pasteboard)
    : runtime_(runtime)
    , web_(web)
    , pasteboard_(pasteboard)
    , alive_(std::make_shared<bool>(true))
    , failureHandler_([](const std::string& problem) {
        std::fprintf(stderr, "HeadlessPageEngine: %s\n", problem.c_str());
        LORVANE_ASSERT(!"the program misused the page engine");
    })
    , defaultUserAgent_(kDefaultUserAgent)
{
}

HeadlessPageEngine::~HeadlessPageEngine()
{
    LORVANE_ASSERT(pages_.empty());
    *alive_ = false;
    if (!downloadFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(downloadFolder_, ignored);
    }
}

void HeadlessPageEngine::setFailureHandler(std::function<void(const std::string& problem)> handler)
{
    LORVANE_ASSERT(handler);
    failureHandler_ = std::move(handler);
}

std::unique_ptr<Page> HeadlessPageEngine::createPage(PageDelegate& delegate, WindowHandle host)
{
    assertMainThread();
    return std::make_unique<HeadlessPage>(*this, delegate, host);
}

void HeadlessPageEngine::resetSession(std::function<void()> completion)
{
    assertMainThread();
    ++sessionResets_;
    credentials_.clear();
    runtime_.mainQueue().async([alive = alive_, completion = std::move(completion)] {
        if (*alive && completion)
            completion();
    });
}

HeadlessPage* HeadlessPageEngine::headlessPage(const Page* page) const
{
    const auto found = std::find(pages_.begin(), pages_.end(), page);
    return found == pages_.end() ? nullptr : *found;
}

void HeadlessPageEngine::assertMainThread() const
{
    LORVANE_ASSERT(runtime_.isMainThread());
}

void HeadlessPageEngine::callSynchronousHook(const std::string& name, const std::function<void()>& hook)
{
    if (capabilities_.modalLoopsInSynchronousHooks) {
        hook();
        return;
    }
    // A task queued now runs inside the hook only when the hook runs a
    // nested main loop.
    auto ranInside = std::make_shared<bool>(false);
    auto hookRunning = std::make_shared<bool>(true);
    runtime_.mainQueue().async([ranInside, hookRunning] { *ranInside = *hookRunning; });
    std::shared_ptr<bool> alive = alive_;
    hook();
    *hookRunning = false;
    if (*alive && *ranInside)
        report(name + " ran a nested main loop, which this engine does not allow");
}

void HeadlessPageEngine::pageCreated(HeadlessPage& page)
{
    pages_.push_back(&page);
}

void HeadlessPageEngine::pageDestroyed(HeadlessPage& page)
{
    std::erase(pages_, &page);
}

std::string HeadlessPageEngine::userAgentFor(const std::string& custom) const
{
    const std::string& chosen = capabilities_.userAgentPerPage ? custom : sharedUserAgent_;
    return chosen.empty() ? defaultUserAgent_ : chosen;
}

const std::pair<std::string, std::string>* HeadlessPageEngine::rememberedCredential(const ProtectionSpace& space) const
{
    const auto found = credentials_.find(credentialKey(space));
    return found == credentials_.end() ? nullptr : &found->second;
}

void HeadlessPageEngine::rememberCredential(const ProtectionSpace& space, std::string user, std::string password)
{
    credentials_[credentialKey(space)] = { std::move(user), std::move(password) };
}

void HeadlessPageEngine::startDownload(
    const WebResponse& response, const HeadlessResource& resource, ResponseDecision::DownloadCompletion completion)
{
    HeadlessDownload download;
    download.identifier = nextIdentifier();
    download.response = response;
    downloads_.push_back(download);
    const size_t index = downloads_.size() - 1;
    runtime_.mainQueue().async([this, alive = alive_, index, body = resource.body, failure = resource.downloadFailure,
                                   completion = std::move(completion)] {
        if (!*alive)
            return;
        DownloadResult result { downloads_[index].response, std::nullopt, {} };
        if (failure) {
            result.error = LoadError::make(*failure, result.response.url);
        } else {
            const std::string folder = ensureDownloadFolder();
            bool written = false;
            if (!folder.empty()) {
                const std::string path = folder + "/download-" + std::to_string(downloads_[index].identifier);
                std::ofstream file(path, std::ios::binary | std::ios::trunc);
                file << body;
                file.close();
                written = static_cast<bool>(file);
                if (written)
                    result.temporaryFile = path;
            }
            if (!written)
                result.error = LoadError::make(LoadErrorKind::Other, result.response.url);
        }
        downloads_[index].error = result.error;
        downloads_[index].temporaryFile = result.temporaryFile;
        completion(result);
        if (!*alive)
            return;
        downloads_[index].completed = true;
        if (!result.temporaryFile.empty()) {
            std::error_code error;
            downloads_[index].fileKept = !std::filesystem::exists(result.temporaryFile, error);
            std::filesystem::remove(result.temporaryFile, error);
        }
    });
}

std::string HeadlessPageEngine::ensureDownloadFolder()
{
    if (!downloadFolder_.empty())
        return downloadFolder_;
    std::string pattern = Paths::temporaryFolder() + "/lorvane-headless-downloads-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        report("could not make a folder for downloads under " + Paths::temporaryFolder());
        return {};
    }
    downloadFolder_ = buffer.data();
    return downloadFolder_;
}

}
