// Feeds arbitrary bytes to the data codecs that read untrusted input (gzip
// and zlib inflation, COBS and Base32 decoding). The first byte picks the
// codec; whatever decodes must encode back to a form that decodes the same.

#include "settings/NSDataZIPExtension.h"

#include <cstdlib>

using namespace lorvane;
using namespace lorvane::NSDataZIPExtension;

namespace {

// Small enough that a compression bomb costs little per input.
constexpr size_t kFuzzInflateLimit = 4 * 1024 * 1024;

void require(bool condition)
{
    if (!condition)
        abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::span<const uint8_t> input(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        if (auto inflated = gzipInflate(input, kFuzzInflateLimit))
            require(gzipInflate(*gzipDeflate(*inflated), kFuzzInflateLimit) == inflated);
        break;
    case 1:
        if (auto inflated = zlibInflate(input, kFuzzInflateLimit))
            require(zlibInflate(*zlibDeflate(*inflated), kFuzzInflateLimit) == inflated);
        break;
    case 2:
        if (auto decoded = decodeCOBS(input))
            require(decodeCOBS(encodeCOBS(*decoded)) == decoded);
        require(decodeCOBS(encodeCOBS(input)) == Data(input.begin(), input.end()));
        break;
    case 3:
        if (auto decoded
            = dataWithBase32String(std::string_view(reinterpret_cast<const char*>(input.data()), input.size())))
            require(dataWithBase32String(base32String(*decoded)) == decoded);
        break;
    }
    return 0;
}
