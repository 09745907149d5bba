#include "DesktopTestSupport.h"

#include "../runtime/RuntimeContract.h"
#include "platform/desktop/QtMainLoop.h"
#include "platform/runtime/ThreadedRuntime.h"

namespace lorvane {
namespace {

// A fresh runtime on the process's Qt event loop.
struct MakeQt {
    static std::unique_ptr<Runtime> make()
    {
        desktop_testing::application();
        return std::make_unique<ThreadedRuntime>(makeQtMainLoop());
    }
};

TEST(QtRuntimeTest, TheApplicationsRuntimeRunsTasksPostedBeforeItsLoopStarts)
{
    Runtime& runtime = desktop_testing::application().runtime();
    std::vector<int> order;
    runtime.mainQueue().async([&] { order.push_back(1); });
    runtime.mainQueue().asyncAfter(std::chrono::milliseconds(5), [&] { order.push_back(3); });
    runtime.mainQueue().async([&] { order.push_back(2); });
    EXPECT_TRUE(runtime.runMainLoopUntil([&] { return order.size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

}

namespace runtime_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, RuntimeContractTest, ::testing::Types<MakeQt>);
}

}
