#include "platform/core/Error.h"

#include <cstring>

namespace lorvane {

Error Error::make(std::string domain, int64_t code, std::string description, std::string failureReason,
    std::string recoverySuggestion)
{
    Error error;
    error.domain = std::move(domain);
    error.code = code;
    error.localizedDescription = std::move(description);
    error.failureReason = std::move(failureReason);
    error.recoverySuggestion = std::move(recoverySuggestion);
    return error;
}

std::string Error::descriptionWithSystemReason() const
{
    const std::string reason = systemReason();
    if (reason.empty())
        return localizedDescription;
    std::string text = localizedDescription;
    if (!text.empty())
        text += text.back() == '.' ? " " : ". ";
    return text + reason + ".";
}

Error& Error::withUnderlying(Error cause)
{
    underlying = std::make_shared<const Error>(std::move(cause));
    return *this;
}

std::string Error::summary() const
{
    std::string text = domain + " " + std::to_string(code);
    if (!localizedDescription.empty())
        text += ": " + localizedDescription;
    if (!failureReason.empty())
        text += " (" + failureReason + ")";
    if (underlying)
        text += " <- " + underlying->summary();
    return text;
}

std::string Error::systemReason() const
{
    for (const Error* error = this; error; error = error->underlying.get()) {
        if (error->systemErrorNumber != 0) {
            // The GNU form, safe on any thread: the text may or may not be
            // written into the buffer.
            char buffer[256];
            return ::strerror_r(error->systemErrorNumber, buffer, sizeof buffer);
        }
    }
    return {};
}

}
