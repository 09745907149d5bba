#include "platform/core/RegularExpression.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <mutex>

namespace lorvane {

struct RegularExpression::Impl {
    std::string pattern;
    Options options;
    std::mutex mutex;
    URegularExpression* regex = nullptr;

    ~Impl()
    {
        if (regex)
            uregex_close(regex);
    }
};

namespace {

uint32_t icuFlags(RegularExpression::Options options)
{
    uint32_t flags = 0;
    if (options.caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    return flags;
}

}

RegularExpression::RegularExpression(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

// static
std::optional<RegularExpression> RegularExpression::create(std::string_view pattern, Options options, Error* error)
{
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    impl->options = options;

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    UText* text = utext_openUTF8(nullptr, impl->pattern.data(), static_cast<int64_t>(impl->pattern.size()), &status);
    if (U_SUCCESS(status))
        impl->regex = uregex_openUText(text, icuFlags(options), &parseError, &status);
    utext_close(text);
    if (U_SUCCESS(status))
        uregex_setTimeLimit(impl->regex, kMatchStepLimit, &status);
    if (U_FAILURE(status)) {
        std::string reason = u_errorName(status);
        if (parseError.offset >= 0)
            reason += " at offset " + std::to_string(parseError.offset);
        setError(error,
            Error::make(std::string(kErrorDomain), status,
                "The value \xE2\x80\x9C" + impl->pattern + "\xE2\x80\x9D is invalid.", reason));
        return std::nullopt;
    }
    return RegularExpression(std::move(impl));
}

const std::string& RegularExpression::pattern() const
{
    return impl_->pattern;
}

RegularExpression::Options RegularExpression::options() const
{
    return impl_->options;
}

namespace {

enum class Mode { Search, Entire };

RegularExpression::MatchResult run(URegularExpression* regex, std::string_view text, Mode mode)
{
    UErrorCode status = U_ZERO_ERROR;
    // The text is read in place; the pattern keeps no reference to it after the match.
    const char* bytes = text.empty() ? "" : text.data();
    UText* utext = utext_openUTF8(nullptr, bytes, static_cast<int64_t>(text.size()), &status);
    uregex_setUText(regex, utext, &status);
    UBool found = false;
    if (U_SUCCESS(status))
        found = mode == Mode::Search ? uregex_find(regex, 0, &status) : uregex_matches(regex, 0, &status);
    UErrorCode resetStatus = U_ZERO_ERROR;
    uregex_setText(regex, u"", 0, &resetStatus);
    utext_close(utext);
    if (U_FAILURE(status))
        return RegularExpression::MatchResult::Failed;
    return found ? RegularExpression::MatchResult::Match : RegularExpression::MatchResult::NoMatch;
}

}

RegularExpression::MatchResult RegularExpression::search(std::string_view text) const
{
    std::lock_guard lock(impl_->mutex);
    return run(impl_->regex, text, Mode::Search);
}

RegularExpression::MatchResult RegularExpression::matchEntire(std::string_view text) const
{
    std::lock_guard lock(impl_->mutex);
    return run(impl_->regex, text, Mode::Entire);
}

}
