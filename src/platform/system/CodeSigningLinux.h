#pragma once

#include "platform/system/CodeSigning.h"

#include <string>
#include <vector>

namespace lorvane {

// Code signatures on Linux, a scheme of this program's own: a file is signed
// when a detached signature "<file>.sig" beside it (DER CMS SignedData over
// the file's bytes) verifies against a trust anchor in one of the anchor
// folders (certificate files, PEM or DER). The signer certificate's subject
// names the team (OU) and the signing identifier (CN): any file signed with a
// certificate that chains to an anchor passes as that team and identifier.
// No anchor, no signature file, or any failure: not signed.
//
// The operating system vouches for nothing here: no process is a platform
// binary and no file the system vendor's signed software.
class CodeSigningLinux final : public CodeSigning {
public:
    // The program's folders: its resources' "codesign-anchors" (empty as
    // shipped) and "/etc/lorvane/codesign-anchors".
    static std::vector<std::string> defaultAnchorFolders();

    // `ownExecutable`: the file whose signature tells this program's team.
    explicit CodeSigningLinux(
        std::vector<std::string> anchorFolders = defaultAnchorFolders(), std::string ownExecutable = "/proc/self/exe");

    bool isSupported() override;
    bool isPlatformBinary(int32_t pid) override;
    bool isSignedSystemSoftware(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> verifyTeamSignature(
        const std::string& path, const std::string& teamIdentifier, Error* error) override;
    [[nodiscard]] std::optional<std::string> verifyTeamSignatureOfData(std::span<const uint8_t> contents,
        std::span<const uint8_t> signature, const std::string& teamIdentifier, Error* error) override;
    std::string ownTeamIdentifier() override;

private:
    std::vector<std::string> anchorFolders_;
    std::string ownExecutable_;
};

}
