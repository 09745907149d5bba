#include "platform/web/OnceReply.h"
#include "platform/web/ResponseDecision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lorvane {
namespace {

enum class Answer { Yes, No };

// What the engine's side of a reply heard.
struct Heard {
    std::vector<Answer> answers;

    OnceReply<Answer> reply(Answer whenDropped = Answer::No)
    {
        return OnceReply<Answer>([this](Answer answer) { answers.push_back(answer); }, whenDropped);
    }
};

TEST(OnceReplyTest, AnAnswerReachesTheEngineOnceAndTheReplyIsThenSpent)
{
    Heard heard;
    OnceReply<Answer> reply = heard.reply();
    EXPECT_TRUE(reply.isPending());
    reply(Answer::Yes);
    EXPECT_FALSE(reply.isPending());
    EXPECT_EQ(heard.answers, std::vector<Answer>({ Answer::Yes }));
}

TEST(OnceReplyTest, DroppingAnUnansweredReplyGivesTheAnswerItWasMadeWith)
{
    Heard heard;
    {
        OnceReply<Answer> reply = heard.reply(Answer::No);
    }
    {
        OnceReply<Answer> reply = heard.reply(Answer::Yes);
    }
    EXPECT_EQ(heard.answers, std::vector<Answer>({ Answer::No, Answer::Yes }));
}

TEST(OnceReplyTest, DroppingAnAnsweredReplyAddsNothing)
{
    Heard heard;
    {
        OnceReply<Answer> reply = heard.reply(Answer::No);
        reply(Answer::Yes);
    }
    EXPECT_EQ(heard.answers, std::vector<Answer>({ Answer::Yes }));
}

TEST(OnceReplyTest, AMovedReplyIsAnsweredOnceWhereverItWent)
{
    Heard heard;
    std::vector<OnceReply<Answer>> kept;
    {
        OnceReply<Answer> reply = heard.reply(Answer::No);
        kept.push_back(std::move(reply));
        EXPECT_FALSE(reply.isPending());
    }
    EXPECT_TRUE(heard.answers.empty()) << "the moved-from reply must not answer when it goes";
    kept.front()(Answer::Yes);
    kept.clear();
    EXPECT_EQ(heard.answers, std::vector<Answer>({ Answer::Yes }));
}

TEST(OnceReplyTest, AssigningOverAPendingReplyDropsIt)
{
    Heard first;
    Heard second;
    OnceReply<Answer> reply = first.reply(Answer::No);
    reply = second.reply(Answer::No);
    EXPECT_EQ(first.answers, std::vector<Answer>({ Answer::No }));
    reply(Answer::Yes);
    EXPECT_EQ(second.answers, std::vector<Answer>({ Answer::Yes }));
}

TEST(OnceReplyTest, AnEmptyReplyMayBeDroppedButNotAnswered)
{
    {
        OnceReply<Answer> reply;
    }
    OnceReply<Answer> reply;
    EXPECT_FALSE(reply.isPending());
    EXPECT_DEATH(reply(Answer::Yes), "handler_");
}

TEST(OnceReplyTest, AnsweringTwiceIsAProgrammingError)
{
    Heard heard;
    OnceReply<Answer> reply = heard.reply();
    reply(Answer::Yes);
    EXPECT_DEATH(reply(Answer::No), "handler_");
}

TEST(OnceReplyTest, TheHandlerMayDropTheReplyThatCallsIt)
{
    // An engine that stores the reply and is told inside the answer to forget it.
    std::optional<OnceReply<Answer>> stored;
    std::vector<Answer> answers;
    stored.emplace(
        [&](Answer answer) {
            answers.push_back(answer);
            stored.reset();
        },
        Answer::No);
    (*stored)(Answer::Yes);
    EXPECT_FALSE(stored.has_value());
    EXPECT_EQ(answers, std::vector<Answer>({ Answer::Yes }));
}

TEST(OnceReplyTest, AVoidReplyCountsAsAnsweredWhenDropped)
{
    int heard = 0;
    {
        OnceReply<void> reply([&] { ++heard; });
    }
    OnceReply<void> answered([&] { ++heard; });
    answered();
    EXPECT_FALSE(answered.isPending());
    EXPECT_EQ(heard, 2);
    EXPECT_DEATH(answered(), "handler_");
}

TEST(OnceReplyTest, AReplyWithoutADefaultConstructibleAnswerDropsToItsOwn)
{
    std::optional<ResponseDecision::Kind> heard;
    {
        OnceReply<ResponseDecision> reply(
            [&](ResponseDecision decision) { heard = decision.kind(); }, ResponseDecision::ignore());
    }
    EXPECT_EQ(heard, ResponseDecision::Kind::Ignore);
}

}
}
