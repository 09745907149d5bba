#pragma once

#include "platform/core/URL.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The parts of a URL that a wildcard filter expression tests, in the order it tests them (the port aside).
enum class URLFilterPart { Scheme, User, Password, Host, Path, Query, Fragment };
inline constexpr size_t kURLFilterPartCount = 7;

// A URL prepared once for matching against many filter rules: each part as
// the filter compares it, and lower-case forms of the ASCII texts for the
// fast paths of WildcardPattern. A lower-case form is made when it is first
// asked for (many rules ask for few parts); a text without capitals is its
// own lower-case form, and only texts with capitals are copied.
//
// Borrows `url`, which must outlive it; not copied or moved, since the
// lower-case forms may point into it. One thread at a time (the lower-case
// forms are made by const calls).
class FilterURL {
public:
    explicit FilterURL(const URL& url);
    FilterURL(const FilterURL&) = delete;
    FilterURL& operator=(const FilterURL&) = delete;

    // The path without its leading and trailing "/", as filter expressions
    // keep and compare it. e.g. "//quiz/a//" => "quiz/a"
    static std::string_view trimSlashes(std::string_view path);

    const URL& url() const { return url_; }

    // The text a part pattern must match: the scheme, user, password and host
    // as the URL has them; the path without its leading and trailing "/"; the
    // query, or the empty text when the URL has none; the fragment. nullopt
    // when the URL lacks the part (never for the scheme, path and query).
    std::optional<std::string_view> part(URLFilterPart part) const;
    // The same text in lower case, or nullopt when it is absent or not ASCII.
    std::optional<std::string_view> lowercasePart(URLFilterPart part) const;

private:
    // A text and its lower-case form: the text itself, a copy in `owned`, or
    // nullopt when it is not ASCII.
    struct Text {
        std::optional<std::string_view> original;
        bool prepared = false;
        std::optional<std::string_view> lowercase;
        std::string owned;
    };
    static std::optional<std::string_view> lowercaseOf(Text& slot);

    const URL& url_;
    mutable std::array<Text, kURLFilterPartCount> parts_;
};

}
