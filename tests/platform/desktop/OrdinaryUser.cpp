// Every desktop test executable links this: the desktop tests run as an
// ordinary user, as a candidate does. As root, what the program guards against
// (another process reading or signalling it) always succeeds and the web
// engine's sandbox is off, so a run as root proves nothing and fails here.
// tests/platform/desktop/with-desktop, started by root, runs the desktop and
// the test as the account lorvane-candidate.
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class OrdinaryUser final : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(::geteuid(), 0u) << "desktop tests run as an ordinary user: start them through "
                                      "tests/platform/desktop/with-desktop";
    }
};

// GoogleTest owns the environments it is given.
[[maybe_unused]] const ::testing::Environment* const gOrdinaryUser
    = ::testing::AddGlobalTestEnvironment(new OrdinaryUser);

}
