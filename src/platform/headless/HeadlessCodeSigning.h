#pragma once

#include "platform/core/Data.h"
#include "platform/system/CodeSigning.h"

#include <map>
#include <mutex>
#include <set>

namespace lorvane {

// Scripted code signatures for tests. Like every implementation it fails
// closed: nothing is signed, system software or a platform binary until the
// test says so.
//
// Threads: every method may be called from any thread.
class HeadlessCodeSigning final : public CodeSigning {
public:
    void addPlatformBinary(int32_t pid);
    void addSignedSystemSoftware(const std::string& path);
    // The file carries a valid signature by the team, with the signing
    // identifier (may be empty).
    void addSignedFile(
        const std::string& path, const std::string& teamIdentifier, const std::string& signingIdentifier);
    // Bytes held in memory carry a valid signature by the team (whatever
    // signature comes with them), with the signing identifier.
    void addSignedData(const Data& contents, const std::string& teamIdentifier, const std::string& signingIdentifier);
    void setOwnTeamIdentifier(const std::string& teamIdentifier);

    bool isSupported() override;
    bool isPlatformBinary(int32_t pid) override;
    bool isSignedSystemSoftware(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> verifyTeamSignature(
        const std::string& path, const std::string& teamIdentifier, Error* error) override;
    [[nodiscard]] std::optional<std::string> verifyTeamSignatureOfData(std::span<const uint8_t> contents,
        std::span<const uint8_t> signature, const std::string& teamIdentifier, Error* error) override;
    std::string ownTeamIdentifier() override;

private:
    struct Signature {
        std::string teamIdentifier;
        std::string signingIdentifier;
    };

    std::mutex mutex_;
    std::set<int32_t> platformBinaries_;
    std::set<std::string> systemSoftware_;
    std::map<std::string, Signature> signedFiles_;
    std::map<Data, Signature> signedData_;
    std::string ownTeamIdentifier_;
};

}
