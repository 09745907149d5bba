#include "platform/core/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

using Notification = NotificationCenter::Notification;

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center_;
    std::vector<std::string> log_;

    NotificationCenter::Observation record(std::string name, const void* sender, std::string label)
    {
        return center_.addObserver(std::move(name), sender,
            [this, label](const Notification& n) { log_.push_back(label + ":" + n.name); });
    }
};

TEST_F(NotificationCenterTest, MatchesByNameAndSenderInRegistrationOrder)
{
    int senderA = 0;
    int senderB = 0;
    auto all = record("", nullptr, "all");
    auto quit = record("requestQuitNotification", nullptr, "quit");
    auto quitFromA = record("requestQuitNotification", &senderA, "quitA");
    auto anyFromB = record("", &senderB, "anyB");
    auto quitAgain = record("requestQuitNotification", nullptr, "quit2");

    center_.post("requestQuitNotification");
    EXPECT_EQ(log_, (std::vector<std::string> { "all:requestQuitNotification", "quit:requestQuitNotification",
                        "quit2:requestQuitNotification" }));
    log_.clear();
    center_.post("requestQuitNotification", {}, &senderA);
    EXPECT_EQ(log_, (std::vector<std::string> { "all:requestQuitNotification", "quit:requestQuitNotification",
                        "quitA:requestQuitNotification", "quit2:requestQuitNotification" }));
    log_.clear();
    center_.post("detectedSIGSTOP", {}, &senderB);
    EXPECT_EQ(log_, (std::vector<std::string> { "all:detectedSIGSTOP", "anyB:detectedSIGSTOP" }));
}

TEST_F(NotificationCenterTest, DeliversUserInfoAndSender)
{
    int sender = 0;
    std::optional<Notification> received;
    auto observation = center_.addObserver("switchToConfigFilePane", nullptr,
        [&](const Notification& n) { received = n; });
    Value info(Value::Dictionary { { "reason", Value(3) } });
    center_.post("switchToConfigFilePane", info, &sender);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->name, "switchToConfigFilePane");
    EXPECT_EQ(received->userInfo, info);
    EXPECT_EQ(received->sender, &sender);

    center_.post("switchToConfigFilePane");
    EXPECT_TRUE(received->userInfo.isNull());
    EXPECT_EQ(received->sender, nullptr);
}

TEST_F(NotificationCenterTest, ObservationEndsWithItsToken)
{
    auto observation = record("n", nullptr, "a");
    EXPECT_TRUE(observation.isActive());
    {
        auto scoped = record("n", nullptr, "scoped");
        center_.post("n");
    }
    center_.post("n");
    EXPECT_EQ(log_, (std::vector<std::string> { "a:n", "scoped:n", "a:n" }));

    // Moving keeps one registration; reset ends it.
    NotificationCenter::Observation moved = std::move(observation);
    EXPECT_FALSE(observation.isActive());
    EXPECT_TRUE(moved.isActive());
    log_.clear();
    center_.post("n");
    EXPECT_EQ(log_, std::vector<std::string> { "a:n" });
    moved.reset();
    EXPECT_FALSE(moved.isActive());
    center_.post("n");
    EXPECT_EQ(log_, std::vector<std::string> { "a:n" });

    // Assigning over a live token ends the old observation.
    auto first = record("n", nullptr, "first");
    first = record("n", nullptr, "second");
    log_.clear();
    center_.post("n");
    EXPECT_EQ(log_, std::vector<std::string> { "second:n" });
}

TEST_F(NotificationCenterTest, ObserversMayRemoveThemselvesAndOthersDuringDelivery)
{
    NotificationCenter::Observation first;
    NotificationCenter::Observation second;
    NotificationCenter::Observation third;
    first = center_.addObserver("n", nullptr, [&](const Notification&) {
        log_.push_back("first");
        first.reset(); // itself: the handler that runs now stays alive until it returns
        third.reset(); // a later observer: not called any more
    });
    second = center_.addObserver("n", nullptr, [&](const Notification&) { log_.push_back("second"); });
    third = center_.addObserver("n", nullptr, [&](const Notification&) { log_.push_back("third"); });
    center_.post("n");
    EXPECT_EQ(log_, (std::vector<std::string> { "first", "second" }));
    log_.clear();
    center_.post("n");
    EXPECT_EQ(log_, std::vector<std::string> { "second" });
}

TEST_F(NotificationCenterTest, ObserversMayPostAndRegisterDuringDelivery)
{
    std::vector<NotificationCenter::Observation> added;
    auto outer = center_.addObserver("outer", nullptr, [&](const Notification&) {
        log_.push_back("outer begins");
        // Registered now: hears the nested post but not the current one.
        added.push_back(center_.addObserver("outer", nullptr, [&](const Notification&) { log_.push_back("late"); }));
        center_.post("inner");
        log_.push_back("outer ends");
    });
    auto inner = center_.addObserver("inner", nullptr, [&](const Notification&) { log_.push_back("inner"); });
    center_.post("outer");
    EXPECT_EQ(log_, (std::vector<std::string> { "outer begins", "inner", "outer ends" }));
    log_.clear();
    added.clear();
    outer.reset();
    center_.post("outer");
    EXPECT_TRUE(log_.empty());
}

TEST_F(NotificationCenterTest, TokenMayOutliveTheCenter)
{
    NotificationCenter::Observation observation;
    {
        NotificationCenter shortLived;
        observation = shortLived.addObserver("n", nullptr, [](const Notification&) {});
        EXPECT_TRUE(observation.isActive());
    }
    EXPECT_FALSE(observation.isActive());
    observation.reset();
}

TEST_F(NotificationCenterTest, DefaultCenterIsShared)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(
        "lorvane.test.defaultCenter", nullptr, [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("lorvane.test.defaultCenter");
    EXPECT_EQ(calls, 1);
}

// Registration, removal and posting from several threads at once; run under
// the sanitizers this catches races on the observer list.
TEST_F(NotificationCenterTest, ConcurrentRegistrationAndPosting)
{
    std::atomic<int> delivered { 0 };
    auto counter = center_.addObserver("tick", nullptr, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                auto temporary = center_.addObserver(t % 2 ? "tick" : "", nullptr, [](const Notification&) {});
                center_.post("tick", Value(Value::Dictionary { { "i", Value(i) } }));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(delivered.load(), 4 * 500);
}

}
}
