#include "browser/FilterURL.h"

namespace lorvane {

namespace {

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

// static
std::optional<std::string_view> FilterURL::lowercaseOf(Text& slot)
{
    if (slot.prepared)
        return slot.lowercase;
    slot.prepared = true;
    const std::optional<std::string_view>& text = slot.original;
    if (!text)
        return std::nullopt;
    // Without branches per byte, so that the compiler can take many bytes at once.
    unsigned char high = 0;
    bool capitals = false;
    for (char c : *text) {
        auto byte = static_cast<unsigned char>(c);
        high |= byte & 0x80;
        capitals |= static_cast<unsigned char>(byte - 'A') < 26;
    }
    if (high)
        return std::nullopt;
    if (!capitals) {
        slot.lowercase = text;
        return slot.lowercase;
    }
    slot.owned.assign(*text);
    for (char& c : slot.owned) {
        auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(byte | (static_cast<unsigned char>(byte - 'A') < 26 ? 0x20 : 0));
    }
    slot.lowercase = std::string_view(slot.owned);
    return slot.lowercase;
}

FilterURL::FilterURL(const URL& url)
    : url_(url)
{
    auto set = [this](URLFilterPart part, std::optional<std::string_view> text) {
        parts_[static_cast<size_t>(part)].original = text;
    };
    set(URLFilterPart::Scheme, std::string_view(url.scheme()));
    set(URLFilterPart::User, view(url.user()));
    set(URLFilterPart::Password, view(url.password()));
    set(URLFilterPart::Host, view(url.host()));
    set(URLFilterPart::Path, trimSlashes(url.path()));
    set(URLFilterPart::Query, url.query() ? std::string_view(*url.query()) : std::string_view());
    set(URLFilterPart::Fragment, view(url.fragment()));
}

std::optional<std::string_view> FilterURL::part(URLFilterPart part) const
{
    return parts_[static_cast<size_t>(part)].original;
}

std::optional<std::string_view> FilterURL::lowercasePart(URLFilterPart part) const
{
    return lowercaseOf(parts_[static_cast<size_t>(part)]);
}

}
