#include "platform/ui/Feed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lorvane {
namespace {

TEST(FeedTest, SubscribersHearEachNotificationInOrderUntilTheyLeave)
{
    Feed<std::string> feed;
    std::vector<std::string> heard;
    FeedSubscription first = feed.subscribe([&](const std::string& event) { heard.push_back("first " + event); });
    FeedSubscription second = feed.subscribe([&](const std::string& event) { heard.push_back("second " + event); });
    feed.notify("a");
    second.reset();
    EXPECT_FALSE(second.isActive());
    feed.notify("b");
    {
        FeedSubscription moved = std::move(first);
        feed.notify("c");
    }
    feed.notify("d");
    EXPECT_EQ(heard, (std::vector<std::string> { "first a", "second a", "first b", "first c" }));
}

TEST(FeedTest, SubscribersMayComeAndGoDuringANotification)
{
    Feed<> feed;
    std::vector<std::string> heard;
    FeedSubscription late;
    std::optional<FeedSubscription> victim;
    FeedSubscription first = feed.subscribe([&] {
        heard.push_back("first");
        victim.reset(); // removed before its turn: not called
        if (!late.isActive())
            late = feed.subscribe([&] { heard.push_back("late"); }); // hears from the next one on
    });
    victim = feed.subscribe([&] { heard.push_back("victim"); });
    feed.notify();
    feed.notify();
    EXPECT_EQ(heard, (std::vector<std::string> { "first", "first", "late" }));
}

TEST(FeedTest, ASubscriptionMayOutliveItsFeed)
{
    FeedSubscription subscription;
    {
        Feed<int> feed;
        subscription = feed.subscribe([](const int&) {});
    }
    EXPECT_TRUE(subscription.isActive());
    subscription.reset();
}

}
}
