#include "browser/FilterURL.h"

namespace lorvane {

namespace {

std::optional<std::string> asciiLowercase(std::string_view text)
{
    std::string lowercase(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        lowercase[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lowercase;
}

std::optional<std::string_view> view(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

}

// static
std::string_view FilterURL::trimSlashes(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

FilterURL::FilterURL(const URL& url)
    : url_(url)
{
    auto set = [this](URLFilterPart part, std::optional<std::string_view> text) {
        Text& slot = parts_[static_cast<size_t>(part)];
        slot.original = text;
        if (text)
            slot.lowercase = asciiLowercase(*text);
    };
    set(URLFilterPart::Scheme, std::string_view(url.scheme()));
    set(URLFilterPart::User, view(url.user()));
    set(URLFilterPart::Password, view(url.password()));
    set(URLFilterPart::Host, view(url.host()));
    set(URLFilterPart::Path, trimSlashes(url.path()));
    set(URLFilterPart::Query, url.query() ? std::string_view(*url.query()) : std::string_view());
    set(URLFilterPart::Fragment, view(url.fragment()));
    lowercaseAbsoluteString_ = asciiLowercase(url.absoluteString());
}

std::optional<std::string_view> FilterURL::part(URLFilterPart part) const
{
    return parts_[static_cast<size_t>(part)].original;
}

std::optional<std::string_view> FilterURL::lowercasePart(URLFilterPart part) const
{
    return view(parts_[static_cast<size_t>(part)].lowercase);
}

std::optional<std::string_view> FilterURL::lowercaseAbsoluteString() const
{
    return view(lowercaseAbsoluteString_);
}

}
