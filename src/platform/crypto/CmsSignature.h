#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lorvane {

inline constexpr const char* kCmsErrorDomain = "lorvane.cms";

// Codes of kCmsErrorDomain.
enum class CmsStatus : int64_t {
    Malformed = 1, // not a DER CMS SignedData with detached content
    NoAnchor = 2, // no usable trust anchor was given
    NotTrusted = 3, // the signature does not verify or its certificate does not chain to an anchor
    AmbiguousSigner = 4, // more than one signer, or a subject with more than one OU or CN
};

// The subject of the certificate that made a signature.
struct CmsSigner {
    std::string organizationalUnit; // the subject's OU; empty when it has none
    std::string commonName; // the subject's CN; empty when it has none
};

// The certificates of one anchor file: PEM (any number of certificates) or
// DER (one); empty when it holds none.
std::vector<Data> certificatesOfAnchorFile(std::span<const uint8_t> contents);

// Verifies a detached CMS signature (DER SignedData over exactly `content`,
// binary) made by one signer whose certificate, carried in the signature,
// chains to one of `anchors` (DER certificates) and is valid now. Answers the
// signer's subject, or nullopt with the reason.
[[nodiscard]] std::optional<CmsSigner> verifyDetachedCmsSignature(std::span<const uint8_t> content,
    std::span<const uint8_t> signature, const std::vector<Data>& anchors, Error* error);

}
