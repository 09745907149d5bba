#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A wildcard text over ASCII: "*" stands for any run of characters (line
// breaks included), every other character for itself in either letter case.
// It decides exactly what the filter's compiled part pattern W(x) decides
// with ICU (case-insensitive, "." matching line breaks, whole text) as long as
// both the wildcard text and the matched text are ASCII: ICU's case folding
// can only differ for non-ASCII letters (the Kelvin sign matches "k"), so
// callers fall back to ICU for those.
//
// Value type; any thread.
class WildcardPattern {
public:
    // nullopt when `text` holds non-ASCII characters.
    static std::optional<WildcardPattern> create(std::string_view text);

    // `lowercaseText` must be lower-case ASCII.
    // e.g. "quiz/*" matches "quiz/a" and "quiz/", not "quizzes".
    bool matches(std::string_view lowercaseText) const;

    // The wildcard text in lower case.
    const std::string& text() const { return text_; }

    // The longest run of whole labels at the end of every host name this
    // pattern matches, or nullopt when the pattern allows any ending.
    // e.g. "host.test" => "host.test", "*.host.test" => "host.test",
    //      "*host.test" => "test", "host.*" => nullopt
    std::optional<std::string> requiredHostSuffix() const;

private:
    WildcardPattern() = default;

    std::string text_;
    // text_ split at every "*"; one segment when there is no "*".
    std::vector<std::string> segments_;
};

}
