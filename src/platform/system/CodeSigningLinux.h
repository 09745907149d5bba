#pragma once

#include "platform/system/CodeSigning.h"

namespace lorvane {

// Linux has no code signatures that vouch for a program's maker: every check
// fails closed with an Unsupported error. No process counts as a platform
// binary and no file as the system vendor's signed software.
class CodeSigningLinux final : public CodeSigning {
public:
    bool isSupported() override;
    bool isPlatformBinary(int32_t pid) override;
    bool isSignedSystemSoftware(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> verifyTeamSignature(
        const std::string& path, const std::string& teamIdentifier, Error* error) override;
    std::string ownTeamIdentifier() override;
};

}
