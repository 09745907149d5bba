#include "browser/QNSURLSessionDemux.h"

#include "platform/runtime/ThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace lorvane {
namespace {

// Records on which queue each callback ran; may leave callbacks out.
class RecordingDelegate final : public URLSessionDataDelegate {
public:
    explicit RecordingDelegate(std::shared_ptr<DispatchQueue> queue, bool takesResponses = true)
        : queue_(std::move(queue))
        , takesResponses_(takesResponses)
    {
    }

    bool respondsTo(DemuxCallback callback) const override
    {
        return callback != DemuxCallback::Response || takesResponses_;
    }
    void willPerformHTTPRedirection(uint64_t, const HTTPURLResponse&, const URLRequest&,
        std::function<void(std::optional<URLRequest>)> completion) override
    {
        record("redirect");
        completion(std::nullopt);
    }
    void didReceiveChallenge(uint64_t, const URLAuthenticationChallenge&, ChallengeCompletion completion) override
    {
        record("challenge");
        completion(ChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
    }
    void didReceiveResponse(uint64_t, const HTTPURLResponse&, std::function<void(bool)> completion) override
    {
        record("response");
        completion(true);
    }
    void didReceiveData(uint64_t, const Data&) override { record("data"); }
    void didCompleteWithError(uint64_t, const std::optional<Error>&) override
    {
        record("complete");
        completed.set_value();
    }

    std::vector<std::string> events() const
    {
        std::lock_guard guard(lock_);
        return events_;
    }
    std::promise<void> completed;
    std::atomic<int> offQueue = 0;

private:
    void record(const std::string& event)
    {
        if (!queue_->isCurrent())
            ++offQueue;
        std::lock_guard guard(lock_);
        events_.push_back(event);
    }

    std::shared_ptr<DispatchQueue> queue_;
    const bool takesResponses_;
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

class QNSURLSessionDemuxTest : public testing::Test {
protected:
    void SetUp() override
    {
        Error error;
        demux = QNSURLSessionDemux::create({}, &error);
        ASSERT_TRUE(demux) << error.summary();
    }

    std::unique_ptr<QNSURLSessionDemux> demux;
};

TEST_F(QNSURLSessionDemuxTest, EachTasksCallbacksRunInOrderOnItsOwnQueue)
{
    auto first = ThreadQueue::create("first");
    auto second = ThreadQueue::create("second");
    auto one = std::make_shared<RecordingDelegate>(first);
    auto two = std::make_shared<RecordingDelegate>(second);
    const uint64_t taskOne = demux->dataTaskWithRequest({ .url = "https://exam.test/1" }, one, first);
    const uint64_t taskTwo = demux->dataTaskWithRequest({ .url = "https://exam.test/2" }, two, second);
    ASSERT_NE(taskOne, taskTwo);
    // The session's calls, as its thread makes them.
    for (uint64_t task : { taskOne, taskTwo }) {
        demux->didReceiveResponse(task, { .statusCode = 200 }, [](bool) {});
        demux->didReceiveData(task, Data { 1, 2 });
        demux->didCompleteWithError(task, std::nullopt);
    }
    one->completed.get_future().wait();
    two->completed.get_future().wait();
    EXPECT_EQ(one->events(), std::vector<std::string>({ "response", "data", "complete" }));
    EXPECT_EQ(two->events(), std::vector<std::string>({ "response", "data", "complete" }));
    EXPECT_EQ(one->offQueue.load() + two->offQueue.load(), 0);
    EXPECT_EQ(demux->taskInfoForTask(taskOne), nullptr);
}

TEST_F(QNSURLSessionDemuxTest, ACallbackTheDelegateLacksIsAnsweredAtOnce)
{
    auto queue = ThreadQueue::create("client");
    auto delegate = std::make_shared<RecordingDelegate>(queue, false);
    const uint64_t task = demux->dataTaskWithRequest({ .url = "https://exam.test/" }, delegate, queue);
    bool allowed = false;
    demux->didReceiveResponse(task, { .statusCode = 200 }, [&](bool allow) { allowed = allow; });
    EXPECT_TRUE(allowed);
    demux->didCompleteWithError(task, std::nullopt);
    delegate->completed.get_future().wait();
    EXPECT_EQ(delegate->events(), std::vector<std::string>({ "complete" }));
}

TEST_F(QNSURLSessionDemuxTest, CallbacksOfTasksWithoutAnInfoGetTheDefaultAnswers)
{
    // A task that completed already, or never existed: nothing to call, no crash.
    std::optional<URLRequest> followed;
    demux->willPerformHTTPRedirection(
        999, {}, { .url = "https://exam.test/next" }, [&](std::optional<URLRequest> next) { followed = next; });
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->url, "https://exam.test/next");
    std::optional<ChallengeDisposition> disposition;
    demux->didReceiveChallenge(999, {}, [&](ChallengeDisposition answer, std::optional<URLCredential>) { disposition = answer; });
    EXPECT_EQ(disposition, ChallengeDisposition::PerformDefaultHandling);
    bool allowed = false;
    demux->didReceiveResponse(999, {}, [&](bool allow) { allowed = allow; });
    EXPECT_TRUE(allowed);
    demux->didReceiveData(999, Data { 1 });
    demux->didCompleteWithError(999, std::nullopt);

    // An invalidated info: blocks that run later find no delegate.
    auto queue = ThreadQueue::create("client");
    auto delegate = std::make_shared<RecordingDelegate>(queue);
    const uint64_t task = demux->dataTaskWithRequest({ .url = "https://exam.test/" }, delegate, queue);
    demux->taskInfoForTask(task)->invalidate();
    std::optional<ChallengeDisposition> late;
    demux->didReceiveChallenge(task, {}, [&](ChallengeDisposition answer, std::optional<URLCredential>) { late = answer; });
    EXPECT_EQ(late, ChallengeDisposition::PerformDefaultHandling);
    EXPECT_TRUE(delegate->events().empty());
}

}
}
