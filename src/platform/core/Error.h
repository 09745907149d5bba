#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lorvane {

// A failure report: the stand-in for the platform's error objects. Fallible
// functions take an `Error* error` out-parameter (null when the caller does not
// care) and return bool or std::optional; callbacks that report an outcome take
// `const Error*` (null = success).
struct Error {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;
    std::string failureReason;
    std::string recoverySuggestion;
    // The operating system's own words for the cause, when the failure came
    // from it ("No space left on device", "Permission denied"); else empty.
    std::string systemReason;
    std::shared_ptr<const Error> underlying;

    static Error make(std::string domain, int64_t code, std::string description = {},
        std::string failureReason = {}, std::string recoverySuggestion = {});
    // An error the system reported with `errorNumber` (an errno value): the
    // code is that number and the system reason its text.
    static Error fromSystem(std::string domain, int errorNumber, std::string description,
        std::string failureReason = {});
    // The system's words for an errno value ("Read-only file system").
    static std::string systemReasonFor(int errorNumber);

    Error& withUnderlying(Error cause);

    // The system reason of this error, else of the first error it wraps
    // that has one; empty when none has.
    std::string findSystemReason() const;
    // What a person reads: the description, then the system reason when one
    // is known ("Could not write the file. No space left on device.").
    std::string descriptionWithSystemReason() const;

    // "domain code: description (reason)", for logs and test failures.
    std::string summary() const;
};

// Stores `error` in `*out` when the caller asked for it.
inline void setError(Error* out, Error error)
{
    if (out)
        *out = std::move(error);
}

}
