#include "platform/headless/HeadlessCodeSigning.h"

namespace lorvane {

void HeadlessCodeSigning::addPlatformBinary(int32_t pid)
{
    std::lock_guard lock(mutex_);
    platformBinaries_.insert(pid);
}

void HeadlessCodeSigning::addSignedSystemSoftware(const std::string& path)
{
    std::lock_guard lock(mutex_);
    systemSoftware_.insert(path);
}

void HeadlessCodeSigning::addSignedFile(
    const std::string& path, const std::string& teamIdentifier, const std::string& signingIdentifier)
{
    std::lock_guard lock(mutex_);
    signedFiles_[path] = { teamIdentifier, signingIdentifier };
}

void HeadlessCodeSigning::addSignedData(
    const Data& contents, const std::string& teamIdentifier, const std::string& signingIdentifier)
{
    std::lock_guard lock(mutex_);
    signedData_[contents] = { teamIdentifier, signingIdentifier };
}

void HeadlessCodeSigning::setOwnTeamIdentifier(const std::string& teamIdentifier)
{
    std::lock_guard lock(mutex_);
    ownTeamIdentifier_ = teamIdentifier;
}

bool HeadlessCodeSigning::isSupported()
{
    return true;
}

bool HeadlessCodeSigning::isPlatformBinary(int32_t pid)
{
    std::lock_guard lock(mutex_);
    return platformBinaries_.count(pid) > 0;
}

bool HeadlessCodeSigning::isSignedSystemSoftware(const std::string& path)
{
    std::lock_guard lock(mutex_);
    return systemSoftware_.count(path) > 0;
}

std::optional<std::string> HeadlessCodeSigning::verifyTeamSignature(
    const std::string& path, const std::string& teamIdentifier, Error* error)
{
    std::lock_guard lock(mutex_);
    auto found = signedFiles_.find(path);
    if (found == signedFiles_.end()) {
        setError(error, Error::make(kErrorDomain, NotSigned, "The file carries no code signature.", path));
        return std::nullopt;
    }
    if (found->second.teamIdentifier != teamIdentifier) {
        setError(error,
            Error::make(kErrorDomain, Invalid, "The file is not signed by team " + teamIdentifier + ".",
                path + " is signed by team " + found->second.teamIdentifier + "."));
        return std::nullopt;
    }
    return found->second.signingIdentifier;
}

std::optional<std::string> HeadlessCodeSigning::verifyTeamSignatureOfData(
    std::span<const uint8_t> contents, std::span<const uint8_t>, const std::string& teamIdentifier, Error* error)
{
    std::lock_guard lock(mutex_);
    auto found = signedData_.find(Data(contents.begin(), contents.end()));
    if (found == signedData_.end()) {
        setError(error, Error::make(kErrorDomain, NotSigned, "The program carries no code signature."));
        return std::nullopt;
    }
    if (found->second.teamIdentifier != teamIdentifier) {
        setError(error,
            Error::make(kErrorDomain, Invalid, "The program is not signed by team " + teamIdentifier + ".",
                "It is signed by team " + found->second.teamIdentifier + "."));
        return std::nullopt;
    }
    return found->second.signingIdentifier;
}

std::string HeadlessCodeSigning::ownTeamIdentifier()
{
    std::lock_guard lock(mutex_);
    return ownTeamIdentifier_;
}

}
