#include "app/ClientApplication.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lorvane {
namespace {

TEST(ClientApplicationTest, MarkedOnlyWhileDispatchingAndRestoredAfterNestingAndThrowing)
{
    ClientApplication application;
    EXPECT_FALSE(application.isHandlingSendEvent());
    bool innerSeen = false;
    bool outerAfterInner = false;
    application.sendEvent([&] {
        application.sendEvent([&] { innerSeen = application.isHandlingSendEvent(); });
        outerAfterInner = application.isHandlingSendEvent();
    });
    EXPECT_TRUE(innerSeen);
    EXPECT_TRUE(outerAfterInner) << "the nested dispatch restores the outer mark";
    EXPECT_FALSE(application.isHandlingSendEvent());

    EXPECT_THROW(application.sendEvent([] { throw std::runtime_error("handler failed"); }), std::runtime_error);
    EXPECT_FALSE(application.isHandlingSendEvent());
}

}
}
