// Feeds arbitrary bytes to the XML property-list reader. Whatever it accepts
// must write back and read back to the same value.
#include "platform/core/PropertyList.h"

#include "platform/core/Assert.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    using namespace lorvane;
    std::optional<Value> value = plist::readXml(Data(bytes, bytes + length));
    if (!value)
        return 0;
    Error error;
    std::optional<Data> xml = plist::writeXml(*value, &error);
    LORVANE_ASSERT(xml.has_value());
    std::optional<Value> again = plist::readXml(*xml, &error);
    LORVANE_ASSERT(again.has_value());
    LORVANE_ASSERT(*again == *value);
    return 0;
}
