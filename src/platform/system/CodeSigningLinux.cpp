#include "platform/system/CodeSigningLinux.h"

#include "platform/core/Files.h"
#include "platform/crypto/CmsSignature.h"

#include <filesystem>

namespace lorvane {

namespace {

// Checkers and this program stay well below; a larger file is not read.
constexpr size_t kMaximumSignedFileLength = 512u * 1024 * 1024;
constexpr size_t kMaximumSignatureLength = 1024 * 1024;
constexpr size_t kMaximumAnchorFileLength = 1024 * 1024;

struct Signer {
    std::string team;
    std::string identifier;
};

std::vector<Data> anchorsIn(const std::vector<std::string>& folders)
{
    std::vector<Data> anchors;
    for (const auto& folder : folders) {
        auto names = files::listDirectory(folder, nullptr);
        for (const auto& name : names.value_or(std::vector<std::string> {})) {
            auto contents = files::readFile(folder + "/" + name, kMaximumAnchorFileLength, nullptr);
            if (!contents)
                continue;
            for (auto& certificate : certificatesOfAnchorFile(*contents))
                anchors.push_back(std::move(certificate));
        }
    }
    return anchors;
}

std::optional<Signer> signerOf(std::span<const uint8_t> contents, std::span<const uint8_t> signature,
    const std::vector<std::string>& anchorFolders, Error* error)
{
    if (signature.empty()) {
        setError(error,
            Error::make(CodeSigning::kErrorDomain, CodeSigning::NotSigned, "the file carries no code signature",
                "the signature is empty"));
        return std::nullopt;
    }
    Error cmsError;
    auto signer = verifyDetachedCmsSignature(contents, signature, anchorsIn(anchorFolders), &cmsError);
    if (!signer) {
        setError(error,
            Error::make(CodeSigning::kErrorDomain, CodeSigning::Invalid, cmsError.localizedDescription,
                cmsError.failureReason));
        return std::nullopt;
    }
    return Signer { signer->organizationalUnit, signer->commonName };
}

std::optional<Signer> verifiedSigner(const std::string& path, const std::vector<std::string>& anchorFolders, Error* error)
{
    Error readError;
    auto signature = files::readFile(path + ".sig", kMaximumSignatureLength, &readError);
    if (!signature) {
        setError(error,
            Error::make(CodeSigning::kErrorDomain, CodeSigning::NotSigned, "the file carries no code signature",
                readError.localizedDescription));
        return std::nullopt;
    }
    auto contents = files::readFile(path, kMaximumSignedFileLength, &readError);
    if (!contents) {
        setError(error,
            Error::make(CodeSigning::kErrorDomain, CodeSigning::Invalid, "the file cannot be read",
                readError.localizedDescription));
        return std::nullopt;
    }
    return signerOf(*contents, *signature, anchorFolders, error);
}

std::optional<std::string> teamChecked(
    const std::optional<Signer>& signer, const std::string& teamIdentifier, Error* error)
{
    if (!signer)
        return std::nullopt;
    if (teamIdentifier.empty() || signer->team != teamIdentifier) {
        setError(error,
            Error::make(CodeSigning::kErrorDomain, CodeSigning::Invalid, "the signature is not by the expected team",
                "signed by team '" + signer->team + "', not '" + teamIdentifier + "'"));
        return std::nullopt;
    }
    return signer->identifier;
}

}

std::vector<std::string> CodeSigningLinux::defaultAnchorFolders()
{
    return { std::string(LORVANE_RESOURCES_DIR) + "/codesign-anchors", "/etc/lorvane/codesign-anchors" };
}

CodeSigningLinux::CodeSigningLinux(std::vector<std::string> anchorFolders, std::string ownExecutable)
    : anchorFolders_(std::move(anchorFolders))
    , ownExecutable_(std::move(ownExecutable))
{
}

bool CodeSigningLinux::isSupported()
{
    return true;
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
    return teamChecked(verifiedSigner(path, anchorFolders_, error), teamIdentifier, error);
}

std::optional<std::string> CodeSigningLinux::verifyTeamSignatureOfData(std::span<const uint8_t> contents,
    std::span<const uint8_t> signature, const std::string& teamIdentifier, Error* error)
{
    if (contents.size() > kMaximumSignedFileLength) {
        setError(error, Error::make(kErrorDomain, Invalid, "the file cannot be read", "larger than a signed file may be"));
        return std::nullopt;
    }
    return teamChecked(signerOf(contents, signature, anchorFolders_, error), teamIdentifier, error);
}

std::string CodeSigningLinux::ownTeamIdentifier()
{
    // The signature lies beside the file the link names.
    std::error_code ignored;
    std::string executable = std::filesystem::weakly_canonical(ownExecutable_, ignored).string();
    auto signer = verifiedSigner(executable.empty() ? ownExecutable_ : executable, anchorFolders_, nullptr);
    return signer ? signer->team : std::string();
}

}
