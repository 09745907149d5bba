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
    std::shared_ptr<const Error> underlying;
    // The operating system's error number (errno) behind the failure; 0 when
    // the failure is none of the system's.
    int systemErrorNumber = 0;

    static Error make(std::string domain, int64_t code, std::string description = {},
        std::string failureReason = {}, std::string recoverySuggestion = {});

    Error& withUnderlying(Error cause);

    // "domain code: description (reason)", for logs and test failures.
    std::string summary() const;

    // The system's own words for the failure ("No such file or directory",
    // "Permission denied"): of this error's systemErrorNumber, else of the
    // first underlying error that has one; empty when none has.
    std::string systemReason() const;
    // What a person reads: the description, then the system reason when one
    // is known ("Could not write the file. No space left on device.").
    std::string descriptionWithSystemReason() const;
};

// Stores `error` in `*out` when the caller asked for it.
inline void setError(Error* out, Error error)
{
    if (out)
        *out = std::move(error);
}

}
