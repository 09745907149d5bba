// Feeds arbitrary bytes to the binary property-list reader. Whatever it
// accepts must be a value the XML form can hold: the settings it becomes are
// written as XML to be hashed and saved.
#include "platform/core/PropertyList.h"

#include "platform/core/Assert.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    using namespace lorvane;
    std::optional<Value> value = plist::readBinary(Data(bytes, bytes + length));
    if (!value)
        return 0;
    LORVANE_ASSERT(plist::writeXml(*value).has_value());
    return 0;
}
