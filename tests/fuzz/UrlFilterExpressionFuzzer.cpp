// Filter expressions typed by administrators or built from refused URLs:
// parsing, the text form, compiling and the single-pattern text must never
// crash, and must keep these promises:
// - a text that is no URL compiles to an expression that matches nothing;
// - the single-pattern text compiles with ICU, as the peers that read it do;
// - the text form parses again;
// - a URL written as an expression matches itself.

#include "browser/QVTURLFilter.h"
#include "browser/QVTURLFilterExpression.h"
#include "browser/QVTURLFilterRegexExpression.h"
#include "platform/core/URL.h"

#include <cstdint>
#include <string_view>

using namespace lorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto expression = QVTURLFilterExpression::filterExpressionWithString(text);
    std::string form = expression.string();
    (void)QVTURLFilterExpression::filterExpressionWithString(form);

    Error error;
    auto compiled = QVTURLFilterRegexExpression::regexFilterExpressionWithString(text, &error);
    if (expression.isUnparseable() != compiled.matchesNothing())
        __builtin_trap();
    std::string single = compiled.string();
    if (error.domain.empty() && !RegularExpression::create(single, {}, nullptr))
        __builtin_trap();

    auto url = URL::parse(text);
    if (!url || expression.isUnparseable())
        return 0;
    // The text before the first "://" must be the URL's scheme, else the two
    // read the text differently on purpose ("a:b://c").
    size_t separator = text.find("://");
    if (separator != std::string_view::npos && separator != url->scheme().size())
        return 0;
    // A query "." stands for no query, and a host with a leading "." for the
    // host without it: such URLs do not match their own text.
    if (url->query() == ".")
        return 0;
    if (url->host() && url->host()->starts_with('.'))
        return 0;
    auto result = compiled.matchURL(FilterURL(*url));
    if (result == RegularExpression::MatchResult::NoMatch)
        __builtin_trap();
    return 0;
}
