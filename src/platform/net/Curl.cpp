#include "platform/net/Curl.h"

#include "platform/core/Assert.h"

#include <curl/curl.h>

#include <mutex>

namespace lorvane {

void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { LORVANE_ASSERT(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK); });
}

bool isSendableHeader(const std::string& name, const std::string& value)
{
    if (name.empty())
        return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == ':')
            return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::optional<std::pair<std::string, std::string>> headerFieldOfLine(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    const size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::pair { std::string(line.substr(0, colon)), std::string() };
    const size_t last = value.find_last_not_of(" \t\r\n");
    return std::pair { std::string(line.substr(0, colon)), std::string(value.substr(first, last - first + 1)) };
}

}
