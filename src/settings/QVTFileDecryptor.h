#pragma once

#include "platform/core/Data.h"
#include "platform/core/URL.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lorvane {

// The launch-link decoder: turns a link of the program's own scheme into the
// exam's start URL and records the session identifiers it carries in the
// settings store ("org_tarnwick_QVT_tenantAlias",
// "org_tarnwick_QVT_assessmentUid"), where the log uploader finds them.
//
// The link's text after its first five characters is the payload:
//   strict Base64 of a JSON object {"enryptedString": B, "clientInfo": C};
//   B: strict Base64 of DES-CBC ciphertext (no padding) under the built-in
//      key and kLaunchPayloadIV, whose UTF-8 plaintext is a JSON object
//      {"AssessmentUrl": U} followed by filler after its last "}";
//   U: the assessment URL; its last path segment, up to its first blank,
//      holds the session parameters: strict Base64 of a JSON object
//      {"alias": tenant alias, "uid": assessment uid (Base64 of its UTF-8
//      text, or the text itself)};
//   C (optional): strict Base64 of a JSON object {"token": candidate token}.
// The start URL is U up to its last "/", then "/" and the session
// parameters, then "?token=" and the token (percent-encoded where a query
// value needs it) when there is one.
//
// A link that breaks the format at any layer gives no start URL, logs why,
// and changes nothing in the store (the identifiers of an earlier link stay);
// nothing here aborts on any input. A well-formed link replaces them: the
// session names only the identifiers of its own link, or none.
//
// No state: a new instance per use. The program calls it on the main thread;
// any thread is safe.
class QVTFileDecryptor {
public:
    // The IV of the launch-link payload; the ready-check payload of the exam
    // services uses the same one.
    static constexpr std::array<uint8_t, 8> kLaunchPayloadIV { 0x5d, 0x2e, 0x7b, 0x19, 0xc4, 0xa8, 0x0f, 0x63 };

    // The exam start URL of a launch link, or nullopt when the link does not
    // follow the payload format.
    [[nodiscard]] std::optional<std::string> getTestUrl(const URL& url);

    // DES-CBC decryption under the built-in key and IV, no padding removed;
    // nullopt when the cipher fails (e.g. a length that is not a multiple of 8).
    [[nodiscard]] std::optional<Data> decryptData(std::span<const uint8_t> data);

    // Stores the tenant alias and the assessment uid found in the session
    // parameters. Parameters that are not Base64 of a JSON object change
    // nothing (logged at debug level); empty text does nothing.
    void captureSessionIdentifiersFromParameters(std::string_view parameters);

    // Removes both session identifiers from the settings store (in the mode
    // it works on), so that a session names only the identifiers of its own
    // launch link, or none: called when the program starts, and by getTestUrl
    // once a link was read whole, before its identifiers are stored.
    static void forgetSessionIdentifiers();
};

}
