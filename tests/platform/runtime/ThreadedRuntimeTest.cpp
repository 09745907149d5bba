#include "platform/runtime/ThreadedRuntime.h"

#include "RuntimeContract.h"

namespace lorvane {
namespace {

struct MakeThreaded {
    static std::unique_ptr<Runtime> make() { return std::make_unique<ThreadedRuntime>(); }
};

}

namespace runtime_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Threaded, RuntimeContractTest, ::testing::Types<MakeThreaded>);
}

}
