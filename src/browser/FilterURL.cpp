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
void FilterURL::prepare(Text& slot, std::optional<std::string_view> text)
{
    slot.original = text;
    if (!text)
        return;
    bool capitals = false;
    for (char c : *text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return;
        capitals = capitals || (c >= 'A' && c <= 'Z');
    }
    if (!capitals) {
        slot.lowercase = text;
        return;
    }
    slot.owned.assign(*text);
    for (char& c : slot.owned) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    slot.lowercase = std::string_view(slot.owned);
}

FilterURL::FilterURL(const URL& url)
    : url_(url)
{
    auto set = [this](URLFilterPart part, std::optional<std::string_view> text) {
        prepare(parts_[static_cast<size_t>(part)], text);
    };
    set(URLFilterPart::Scheme, std::string_view(url.scheme()));
    set(URLFilterPart::User, view(url.user()));
    set(URLFilterPart::Password, view(url.password()));
    set(URLFilterPart::Host, view(url.host()));
    set(URLFilterPart::Path, trimSlashes(url.path()));
    set(URLFilterPart::Query, url.query() ? std::string_view(*url.query()) : std::string_view());
    set(URLFilterPart::Fragment, view(url.fragment()));
    prepare(absoluteString_, std::string_view(url.absoluteString()));
}

std::optional<std::string_view> FilterURL::part(URLFilterPart part) const
{
    return parts_[static_cast<size_t>(part)].original;
}

std::optional<std::string_view> FilterURL::lowercasePart(URLFilterPart part) const
{
    return parts_[static_cast<size_t>(part)].lowercase;
}

std::optional<std::string_view> FilterURL::lowercaseAbsoluteString() const
{
    return absoluteString_.lowercase;
}

}
