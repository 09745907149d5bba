#include "platform/net/ServerTrustCheck.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using Milliseconds = std::chrono::milliseconds;

// The library's rule: a pooled connection is reused unless the transfer asks
// for a fresh one or the connection's age in whole seconds exceeds a
// non-zero maximum lifetime.
bool libraryReuses(const ConnectionReuseRule& rule, Milliseconds age)
{
    if (rule.freshConnect)
        return false;
    const long wholeSeconds = static_cast<long>(age.count() / 1000);
    return !(rule.maximumLifetimeSeconds > 0 && wholeSeconds > rule.maximumLifetimeSeconds);
}

TEST(ConnectionReuseTest, NoConnectionMadeBeforeATrustChangeIsEverReused)
{
    // Up to a minute after the change, in steps that land on and between whole
    // seconds (1.9 s and 2.0 s are where a rule that rounds loses).
    for (long since = 0; since <= 60'000; since += 50) {
        const ConnectionReuseRule rule = connectionReuseAfterTrustChange(Milliseconds(since));
        // A connection made before the change is at least as old as the change.
        for (long extra = 0; extra <= 3'000; extra += 50) {
            ASSERT_FALSE(libraryReuses(rule, Milliseconds(since + extra)))
                << "change " << since << " ms ago, connection " << since + extra << " ms old";
        }
    }
}

TEST(ConnectionReuseTest, ConnectionsMadeUnderTheNewTrustAreReusedOnceTheChangeIsOld)
{
    const ConnectionReuseRule rule = connectionReuseAfterTrustChange(std::chrono::seconds(30));
    EXPECT_FALSE(rule.freshConnect);
    EXPECT_TRUE(libraryReuses(rule, std::chrono::seconds(5)));
    // Right after a change every transfer connects afresh.
    EXPECT_TRUE(connectionReuseAfterTrustChange(Milliseconds(1'900)).freshConnect);
}

}
}
