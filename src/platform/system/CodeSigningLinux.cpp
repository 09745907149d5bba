#include "platform/system/CodeSigningLinux.h"

namespace lorvane {

bool CodeSigningLinux::isSupported()
{
    return false;
}

bool CodeSigningLinux::isPlatformBinary(int32_t)
{
    return false;
}

bool CodeSigningLinux::isSignedSystemSoftware(const std::string&)
{
    return false;
}

std::optional<std::string> CodeSigningLinux::verifyTeamSignature(
    const std::string& path, const std::string& teamIdentifier, Error* error)
{
    setError(error,
        Error::make(kErrorDomain, Unsupported, "Code signatures cannot be checked on this system.",
            path + " cannot be verified as signed by team " + teamIdentifier + "."));
    return std::nullopt;
}

std::string CodeSigningLinux::ownTeamIdentifier()
{
    return {};
}

}
