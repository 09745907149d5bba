#pragma once

#include "platform/core/Error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lorvane {

// Code-signature checks of programs and running processes.
//
// Every check fails closed: what cannot be verified counts as not signed,
// not system software, not a platform binary. On Linux signatures follow
// this program's own scheme (detached CMS signatures against installed
// anchors, CodeSigningLinux), and the system vouches for no program.
//
// Threads: every method may be called from any thread.
class CodeSigning {
public:
    static constexpr const char* kErrorDomain = "lorvane.codesigning";
    enum ErrorCode : int64_t {
        Unsupported = 1, // the system has no code signatures to check
        NotSigned = 2,   // the file carries no signature
        Invalid = 3,     // the signature is broken or by another team
    };

    virtual ~CodeSigning();

    // Whether this system checks code signatures at all.
    virtual bool isSupported() = 0;

    // Whether the running process is a platform binary: part of the
    // operating system, as the kernel vouches for it.
    virtual bool isPlatformBinary(int32_t pid) = 0;

    // Whether the file is signed by the operating system's vendor as its own
    // software.
    virtual bool isSignedSystemSoftware(const std::string& path) = 0;

    // Checks that the file carries a valid signature (every architecture,
    // strict) by the team `teamIdentifier`; answers the signature's signing
    // identifier (empty when it has none), or nullopt with the reason.
    [[nodiscard]] virtual std::optional<std::string> verifyTeamSignature(
        const std::string& path, const std::string& teamIdentifier, Error* error)
        = 0;

    // As verifyTeamSignature, for a program held in memory and its detached
    // signature: what is checked is exactly what will be run, with no file
    // that could change between the check and the start.
    [[nodiscard]] virtual std::optional<std::string> verifyTeamSignatureOfData(std::span<const uint8_t> contents,
        std::span<const uint8_t> signature, const std::string& teamIdentifier, Error* error)
        = 0;

    // The team identifier of this program's own signature; empty when it has none.
    virtual std::string ownTeamIdentifier() = 0;
};

}
