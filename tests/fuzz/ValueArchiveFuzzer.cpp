// Feeds arbitrary bytes to the value-archive reader. The format is canonical:
// whatever it accepts must archive back to the very same bytes.
#include "platform/core/ValueArchive.h"

#include "platform/core/Assert.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    using namespace lorvane;
    Data input(bytes, bytes + length);
    std::optional<Value> value = valuearchive::unarchive(input);
    if (value)
        LORVANE_ASSERT(valuearchive::archive(*value) == input);
    return 0;
}
