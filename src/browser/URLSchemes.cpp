#include "browser/URLSchemes.h"

#include <array>

namespace lorvane {

namespace {

bool isSchemeCharacter(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

}

std::string schemeOf(std::string_view url)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme;
    for (size_t index = 0; index < colon; ++index) {
        const char c = url[index];
        if (!isSchemeCharacter(c, index == 0))
            return {};
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

SchemeUse schemeUse(std::string_view url)
{
    struct Use {
        std::string_view scheme;
        SchemeUse use;
    };
    static constexpr std::array<Use, 9> kUses { {
        { "http", SchemeUse::Web },
        { "https", SchemeUse::Web },
        { "ws", SchemeUse::Web },
        { "wss", SchemeUse::Web },
        { "about", SchemeUse::EngineDocument },
        { "data", SchemeUse::EngineDocument },
        { "blob", SchemeUse::EngineDocument },
        { "qvt", SchemeUse::SettingsLink },
        { "qvts", SchemeUse::SettingsLink },
    } };
    const std::string scheme = schemeOf(url);
    for (const Use& use : kUses) {
        if (use.scheme == scheme)
            return use.use;
    }
    return SchemeUse::Refused;
}

bool isBlockedNavigationPage(std::string_view url)
{
    return schemeOf(url) == "about" && url.substr(url.find(':') + 1).starts_with("blank#blocked");
}

}
