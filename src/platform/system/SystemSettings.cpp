#include "platform/system/SystemSettings.h"

#include <atomic>
#include <string>

namespace lorvane {
namespace {

std::atomic<SystemSettings*> gInstalled { nullptr };

Error unsupported(std::string_view domain, std::string_view key)
{
    return Error::make(std::string(SystemSettings::kErrorDomain), SystemSettings::kUnsupported,
        "The system setting \"" + std::string(key) + "\" of \"" + std::string(domain) + "\" is unsupported on this system.");
}

}

SystemSettings::~SystemSettings() = default;

SystemSettings& SystemSettings::shared()
{
    if (SystemSettings* installed = gInstalled.load())
        return *installed;
    static UnsupportedSystemSettings fallback;
    return fallback;
}

SystemSettings* SystemSettings::install(SystemSettings* settings)
{
    return gInstalled.exchange(settings);
}

std::optional<Value> UnsupportedSystemSettings::value(std::string_view domain, std::string_view key, Error* error)
{
    setError(error, unsupported(domain, key));
    return std::nullopt;
}

bool UnsupportedSystemSettings::setValue(
    const std::optional<Value>&, std::string_view domain, std::string_view key, Error* error)
{
    setError(error, unsupported(domain, key));
    return false;
}

}
