#pragma once

#include "platform/core/Error.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Runtime.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lorvane {

// The callbacks a demultiplexed task's delegate may take.
enum class DemuxCallback { Redirection, Challenge, Response, Data, Completion };

// The receiver of one task's session callbacks, on the thread that made the
// task. A delegate that does not take a callback (respondsTo false) is
// answered by the demultiplexer itself: a redirect is followed, a challenge
// gets default handling, a response is allowed, data is dropped.
class URLSessionDataDelegate {
public:
    virtual ~URLSessionDataDelegate() = default;
    virtual bool respondsTo(DemuxCallback callback) const
    {
        (void)callback;
        return true;
    }
    virtual void willPerformHTTPRedirection(uint64_t task, const HTTPURLResponse& response,
        const URLRequest& newRequest, std::function<void(std::optional<URLRequest>)> completion)
        = 0;
    virtual void didReceiveChallenge(uint64_t task, const URLAuthenticationChallenge& challenge, ChallengeCompletion completion) = 0;
    virtual void didReceiveResponse(uint64_t task, const HTTPURLResponse& response, std::function<void(bool allow)> completion) = 0;
    virtual void didReceiveData(uint64_t task, const Data& data) = 0;
    virtual void didCompleteWithError(uint64_t task, const std::optional<Error>& error) = 0;
};

// One task's routing entry: its delegate and the thread (a serial queue) its
// callbacks go to. Invalidated once the task's completion has been
// delivered; a block that runs after that finds no delegate.
class QNSURLSessionDemuxTaskInfo {
public:
    QNSURLSessionDemuxTaskInfo(uint64_t task, std::shared_ptr<URLSessionDataDelegate> delegate,
        std::shared_ptr<DispatchQueue> thread);

    uint64_t task() const { return task_; }
    std::shared_ptr<URLSessionDataDelegate> delegate() const;
    // Runs `block` once on the task's thread, without waiting; nothing when
    // the info is invalidated.
    void performBlock(Task block);
    void invalidate();

private:
    const uint64_t task_;
    mutable std::mutex lock_;
    std::shared_ptr<URLSessionDataDelegate> delegate_;
    std::shared_ptr<DispatchQueue> thread_;
};

// Runs every intercepted load as a task of one URLSession and delivers each
// task's callbacks to the delegate that made it, on the thread it named, in
// the order the session reported them (completion last).
//
// Threads: dataTaskWithRequest and taskInfoForTask from any thread; the
// session calls in on its own thread (the delegate queue). The task table is
// guarded by the demultiplexer's lock.
class QNSURLSessionDemux final : public URLSessionDelegate {
public:
    [[nodiscard]] static std::unique_ptr<QNSURLSessionDemux> create(URLSessionConfiguration configuration, Error* error);
    ~QNSURLSessionDemux() override;

    // A new task for `request`, not yet resumed, whose callbacks go to
    // `delegate` on `thread`.
    uint64_t dataTaskWithRequest(const URLRequest& request, std::shared_ptr<URLSessionDataDelegate> delegate,
        std::shared_ptr<DispatchQueue> thread);
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> taskInfoForTask(uint64_t task) const;
    URLSession& session() { return *session_; }

    void willPerformHTTPRedirection(uint64_t task, const HTTPURLResponse& response, const URLRequest& newRequest,
        std::function<void(std::optional<URLRequest>)> completion) override;
    void didReceiveChallenge(uint64_t task, const URLAuthenticationChallenge& challenge, ChallengeCompletion completion) override;
    void didReceiveResponse(uint64_t task, const HTTPURLResponse& response, std::function<void(bool allow)> completion) override;
    void didReceiveData(uint64_t task, const Data& data) override;
    void didCompleteWithError(uint64_t task, const std::optional<Error>& error) override;

private:
    QNSURLSessionDemux() = default;
    // The info when its delegate takes `callback`; null otherwise.
    std::shared_ptr<QNSURLSessionDemuxTaskInfo> routeFor(uint64_t task, DemuxCallback callback) const;

    mutable std::mutex lock_;
    std::map<uint64_t, std::shared_ptr<QNSURLSessionDemuxTaskInfo>> taskInfoByTaskID_;
    std::unique_ptr<URLSession> session_;
};

}
