#include "browser/QNSURLSessionDemux.h"

#include "platform/core/Assert.h"

namespace lorvane {

QNSURLSessionDemuxTaskInfo::QNSURLSessionDemuxTaskInfo(
    uint64_t task, std::shared_ptr<URLSessionDataDelegate> delegate, std::shared_ptr<DispatchQueue> thread)
    : task_(task)
    , delegate_(std::move(delegate))
    , thread_(std::move(thread))
{
}

std::shared_ptr<URLSessionDataDelegate> QNSURLSessionDemuxTaskInfo::delegate() const
{
    std::lock_guard guard(lock_);
    return delegate_;
}

void QNSURLSessionDemuxTaskInfo::performBlock(Task block)
{
    std::shared_ptr<DispatchQueue> thread;
    {
        std::lock_guard guard(lock_);
        thread = thread_;
    }
    if (thread)
        thread->async(std::move(block));
}

void QNSURLSessionDemuxTaskInfo::invalidate()
{
    std::lock_guard guard(lock_);
    delegate_.reset();
    thread_.reset();
}

std::unique_ptr<QNSURLSessionDemux> QNSURLSessionDemux::create(URLSessionConfiguration configuration, Error* error)
{
    std::unique_ptr<QNSURLSessionDemux> demux(new QNSURLSessionDemux());
    demux->session_ = URLSession::create(std::move(configuration), *demux, error);
    if (!demux->session_)
        return nullptr;
    return demux;
}

QNSURLSessionDemux::~QNSURLSessionDemux()
{
    // The session's thread calls into this object: it goes first.
    session_.reset();
}

uint64_t QNSURLSessionDemux::dataTaskWithRequest(
    const URLRequest& request, std::shared_ptr<URLSessionDataDelegate> delegate, std::shared_ptr<DispatchQueue> thread)
{
    LORVANE_ASSERT(delegate && thread);
    // The entry exists before the task can report: the session runs nothing before resume.
    const uint64_t task = session_->dataTaskWithRequest(request);
    auto info = std::make_shared<QNSURLSessionDemuxTaskInfo>(task, std::move(delegate), std::move(thread));
    std::lock_guard guard(lock_);
    taskInfoByTaskID_[task] = std::move(info);
    return task;
}

std::shared_ptr<QNSURLSessionDemuxTaskInfo> QNSURLSessionDemux::taskInfoForTask(uint64_t task) const
{
    std::lock_guard guard(lock_);
    auto found = taskInfoByTaskID_.find(task);
    return found == taskInfoByTaskID_.end() ? nullptr : found->second;
}

std::shared_ptr<QNSURLSessionDemuxTaskInfo> QNSURLSessionDemux::routeFor(uint64_t task, DemuxCallback callback) const
{
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> info = taskInfoForTask(task);
    if (!info)
        return nullptr;
    std::shared_ptr<URLSessionDataDelegate> delegate = info->delegate();
    return delegate && delegate->respondsTo(callback) ? info : nullptr;
}

void QNSURLSessionDemux::willPerformHTTPRedirection(uint64_t task, const HTTPURLResponse& response,
    const URLRequest& newRequest, std::function<void(std::optional<URLRequest>)> completion)
{
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> info = routeFor(task, DemuxCallback::Redirection);
    if (!info) {
        completion(newRequest);
        return;
    }
    info->performBlock([info, task, response, newRequest, completion = std::move(completion)] {
        if (std::shared_ptr<URLSessionDataDelegate> delegate = info->delegate())
            delegate->willPerformHTTPRedirection(task, response, newRequest, completion);
        else
            completion(newRequest);
    });
}

void QNSURLSessionDemux::didReceiveChallenge(uint64_t task, const URLAuthenticationChallenge& challenge, ChallengeCompletion completion)
{
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> info = routeFor(task, DemuxCallback::Challenge);
    if (!info) {
        completion(ChallengeDisposition::PerformDefaultHandling, std::nullopt);
        return;
    }
    info->performBlock([info, task, challenge, completion = std::move(completion)] {
        if (std::shared_ptr<URLSessionDataDelegate> delegate = info->delegate())
            delegate->didReceiveChallenge(task, challenge, completion);
        else
            completion(ChallengeDisposition::PerformDefaultHandling, std::nullopt);
    });
}

void QNSURLSessionDemux::didReceiveResponse(uint64_t task, const HTTPURLResponse& response, std::function<void(bool allow)> completion)
{
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> info = routeFor(task, DemuxCallback::Response);
    if (!info) {
        completion(true);
        return;
    }
    info->performBlock([info, task, response, completion = std::move(completion)] {
        if (std::shared_ptr<URLSessionDataDelegate> delegate = info->delegate())
            delegate->didReceiveResponse(task, response, completion);
        else
            completion(true);
    });
}

void QNSURLSessionDemux::didReceiveData(uint64_t task, const Data& data)
{
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> info = routeFor(task, DemuxCallback::Data);
    if (!info)
        return;
    info->performBlock([info, task, data] {
        if (std::shared_ptr<URLSessionDataDelegate> delegate = info->delegate())
            delegate->didReceiveData(task, data);
    });
}

void QNSURLSessionDemux::didCompleteWithError(uint64_t task, const std::optional<Error>& error)
{
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> info;
    {
        std::lock_guard guard(lock_);
        auto found = taskInfoByTaskID_.find(task);
        if (found != taskInfoByTaskID_.end()) {
            info = std::move(found->second);
            taskInfoByTaskID_.erase(found);
        }
    }
    if (!info)
        return;
    std::shared_ptr<URLSessionDataDelegate> delegate = info->delegate();
    if (!delegate || !delegate->respondsTo(DemuxCallback::Completion)) {
        info->invalidate();
        return;
    }
    info->performBlock([info, task, error] {
        if (std::shared_ptr<URLSessionDataDelegate> current = info->delegate())
            current->didCompleteWithError(task, error);
        info->invalidate();
    });
}

}
