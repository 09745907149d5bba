#include "app/QVTUpdateDownload.h"

#include "platform/core/Files.h"
#include "platform/core/URL.h"
#include "platform/net/HttpTransfer.h"

#include <cmath>
#include <mutex>

namespace lorvane {

struct QVTUpdateDownload::State {
    std::mutex mutex;
    bool live = true; // cleared when the download goes
    std::optional<HttpTransfer> transfer;
    Callbacks callbacks;
};

namespace {

// Runs `work` on the main queue unless the download has gone by then.
void post(DispatchQueue& mainQueue, const std::shared_ptr<QVTUpdateDownload::State>& state,
    std::function<void(QVTUpdateDownload::Callbacks&)> work)
{
    std::lock_guard lock(state->mutex);
    if (!state->live)
        return;
    mainQueue.async([state, work = std::move(work)] {
        if (state->live)
            work(state->callbacks);
    });
}

}

std::string QVTUpdateDownload::suggestedFileName(const std::string& url)
{
    constexpr const char* kFallback = "Lorvane update";
    std::optional<URL> parsed = URL::parse(url);
    if (!parsed)
        return kFallback;
    const std::string& path = parsed->path();
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return kFallback;
    return name;
}

QVTUpdateDownload::QVTUpdateDownload(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

QVTUpdateDownload::~QVTUpdateDownload()
{
    std::optional<HttpTransfer> transfer;
    {
        std::lock_guard lock(state_->mutex);
        state_->live = false;
        transfer = state_->transfer;
    }
    if (transfer)
        transfer->cancel();
}

std::unique_ptr<QVTUpdateDownload> QVTUpdateDownload::start(Runtime& runtime, const std::string& url,
    const std::string& folder, const std::optional<std::string>& caFile, Callbacks callbacks)
{
    auto state = std::make_shared<State>();
    state->callbacks = std::move(callbacks);
    std::unique_ptr<QVTUpdateDownload> download(new QVTUpdateDownload(state));
    Error error;
    if (!files::createDirectories(folder, 0700, &error)) {
        post(runtime.mainQueue(), state, [error](Callbacks& callbacks) { callbacks.failed(error); });
        return download;
    }
    DispatchQueue& mainQueue = runtime.mainQueue();
    HttpRequest request;
    request.url = url;
    request.timeout = kTimeout;
    request.caFile = caFile;
    request.httpsOnly = true;
    request.maximumRedirects = kMaximumRedirects;
    request.maximumResponseBodyLength = kMaximumInstallerLength;
    request.download = HttpDownload { folder, suggestedFileName(url) };
    request.progress = [state, &mainQueue](uint64_t received, std::optional<uint64_t> expected) {
        std::optional<int64_t> percentage;
        // An announced length of 0 says nothing about the progress.
        if (expected && *expected > 0)
            percentage = static_cast<int64_t>(std::round(static_cast<double>(received) * 100.0 / static_cast<double>(*expected)));
        post(mainQueue, state, [received, percentage](Callbacks& callbacks) { callbacks.progress(received, percentage); });
    };
    std::lock_guard lock(state->mutex);
    // The download and its runtime outlive every post (see post), so the
    // main queue may be borrowed.
    state->transfer = HttpTransfer::start(std::move(request), [state, &mainQueue](const HttpResponse& response) {
        if (response.error || !response.downloadedFile) {
            Error error = response.error.value_or(Error::make(std::string(kHttpErrorDomain),
                static_cast<int64_t>(HttpErrorCode::TransferFailed),
                "The server answered with status " + std::to_string(response.statusCode) + "."));
            post(mainQueue, state, [error](Callbacks& callbacks) { callbacks.failed(error); });
            return;
        }
        post(mainQueue, state, [path = *response.downloadedFile](Callbacks& callbacks) { callbacks.finished(path); });
    });
    return download;
}

}
