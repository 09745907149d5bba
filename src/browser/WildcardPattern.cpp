#include "browser/WildcardPattern.h"

#include <algorithm>

namespace lorvane {

// static
std::optional<WildcardPattern> WildcardPattern::create(std::string_view text)
{
    WildcardPattern pattern;
    pattern.text_.reserve(text.size());
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        pattern.text_ += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    size_t start = 0;
    while (true) {
        size_t star = pattern.text_.find('*', start);
        pattern.segments_.push_back(pattern.text_.substr(start, star == std::string::npos ? std::string::npos : star - start));
        if (star == std::string::npos)
            break;
        start = star + 1;
    }
    return pattern;
}

bool WildcardPattern::matches(std::string_view lowercaseText) const
{
    if (segments_.size() == 1)
        return lowercaseText == segments_.front();

    // With "*" as the only operator, the first segment must start the text,
    // the last must end it, and taking each middle segment at its leftmost
    // place leaves the most room for the ones after it.
    const std::string& first = segments_.front();
    const std::string& last = segments_.back();
    if (lowercaseText.size() < first.size() + last.size())
        return false;
    if (!lowercaseText.starts_with(first) || !lowercaseText.ends_with(last))
        return false;
    std::string_view middle = lowercaseText.substr(first.size(), lowercaseText.size() - first.size() - last.size());
    for (size_t i = 1; i + 1 < segments_.size(); ++i) {
        const std::string& segment = segments_[i];
        if (segment.empty())
            continue;
        size_t found = middle.find(segment);
        if (found == std::string_view::npos)
            return false;
        middle.remove_prefix(found + segment.size());
    }
    return true;
}

std::optional<std::string> WildcardPattern::requiredHostSuffix() const
{
    std::string_view tail = segments_.back();
    if (segments_.size() > 1) {
        // After a "*" the tail may be the end of a longer label: only what
        // follows its first "." is a run of whole labels.
        size_t dot = tail.find('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        tail.remove_prefix(dot + 1);
    }
    if (tail.empty())
        return std::nullopt;
    return std::string(tail);
}

}
