#include "platform/web/HttpHeaders.h"

#include <algorithm>

namespace lorvane {

namespace {

// RFC 9110 token characters.
bool isTokenCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char lowered(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

}

bool HttpHeaders::set(std::string_view name, std::string_view value)
{
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter))
        return false;
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    for (Field& field : fields_) {
        if (sameName(field.first, name)) {
            field = { std::string(name), std::string(value) };
            return true;
        }
    }
    fields_.emplace_back(std::string(name), std::string(value));
    return true;
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const
{
    for (const Field& field : fields_) {
        if (sameName(field.first, name))
            return field.second;
    }
    return std::nullopt;
}

}
