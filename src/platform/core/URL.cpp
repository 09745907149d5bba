#include "platform/core/URL.h"

#include "platform/core/Data.h"
#include "platform/core/Unicode.h"

#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace lorvane {

namespace {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text)
{
    if (unicode::isValidUtf8(text))
        return std::string(text);
    std::u16string units = unicode::toUtf16(text);
    std::string repaired(units.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(repaired.data(), static_cast<int32_t>(repaired.size()), &length, units.data(),
        static_cast<int32_t>(units.size()), &status);
    repaired.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return repaired;
}

// Decodes every "%" followed by two hexadecimal digits; other "%" stay.
std::string percentDecode(std::string_view text)
{
    if (text.find('%') == std::string_view::npos)
        return std::string(text);
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        Data byte;
        if (text[i] == '%' && i + 2 < text.size() && parseHex(text.substr(i + 1, 2), byte)) {
            decoded += static_cast<char>(byte[0]);
            i += 2;
            continue;
        }
        decoded += text[i];
    }
    return decoded;
}

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSchemeCharacter(char c)
{
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

bool hasNonASCII(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Characters that never appear in a host name, after percent-decoding.
bool isForbiddenHostCharacter(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F)
        return true;
    return std::string_view("#/:<>?@[\\]^|%").find(c) != std::string_view::npos;
}

bool isIPLiteralCharacter(char c)
{
    return isAlpha(c) || isDigit(c) || std::string_view(":._~!$&'()*+,;=-").find(c) != std::string_view::npos;
}

const UIDNA* uts46()
{
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return U_SUCCESS(status) ? created : nullptr;
    }();
    return idna;
}

std::optional<std::string> labelToASCII(std::string_view label)
{
    const UIDNA* idna = uts46();
    if (!idna)
        return std::nullopt;
    // An A-label has at most 63 characters; anything longer is an error anyway.
    char output[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_labelToASCII_UTF8(idna, label.data(), static_cast<int32_t>(label.size()), output,
        sizeof output, &info, &status);
    if (U_FAILURE(status) || info.errors != 0 || length <= 0)
        return std::nullopt;
    return std::string(output, static_cast<size_t>(length));
}

}

// static
std::optional<std::string> URL::asciiHostName(std::string_view host)
{
    if (!hasNonASCII(host))
        return std::string(host);
    if (!unicode::isValidUtf8(host))
        return std::nullopt;
    std::string result;
    size_t start = 0;
    while (true) {
        size_t end = host.find('.', start);
        std::string_view label = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (hasNonASCII(label)) {
            auto converted = labelToASCII(label);
            if (!converted)
                return std::nullopt;
            result += *converted;
        } else {
            result += label;
        }
        if (end == std::string_view::npos)
            break;
        result += '.';
        start = end + 1;
    }
    return result;
}

// static
std::optional<URL> URL::parse(std::string_view text)
{
    if (text.empty() || !unicode::isValidUtf8(text))
        return std::nullopt;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
    }

    URL url;
    url.absoluteString_ = std::string(text);

    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        if (!isSchemeCharacter(text[i]))
            return std::nullopt;
    }
    url.scheme_ = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    size_t fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(fragmentStart + 1));
        rest = rest.substr(0, fragmentStart);
    }
    size_t queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        url.query_ = std::string(rest.substr(queryStart + 1));
        rest = rest.substr(0, queryStart);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t authorityEnd = rest.find('/');
        std::string_view authority = rest.substr(0, authorityEnd);
        rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
        if (authority.find(' ') != std::string_view::npos)
            return std::nullopt;

        size_t at = authority.find('@');
        if (at != std::string_view::npos) {
            if (authority.find('@', at + 1) != std::string_view::npos)
                return std::nullopt;
            std::string_view userInfo = authority.substr(0, at);
            size_t separator = userInfo.find(':');
            url.user_ = std::string(userInfo.substr(0, separator));
            if (separator != std::string_view::npos)
                url.password_ = std::string(userInfo.substr(separator + 1));
            authority.remove_prefix(at + 1);
        }

        std::string_view host;
        std::string_view portText;
        bool hasPort = false;
        if (authority.starts_with('[')) {
            size_t close = authority.find(']');
            if (close == std::string_view::npos || close == 1)
                return std::nullopt;
            host = authority.substr(1, close - 1);
            if (!std::all_of(host.begin(), host.end(), isIPLiteralCharacter))
                return std::nullopt;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return std::nullopt;
                hasPort = true;
                portText = after.substr(1);
            }
            url.host_ = std::string(host);
        } else {
            size_t portSeparator = authority.find(':');
            host = authority.substr(0, portSeparator);
            if (portSeparator != std::string_view::npos) {
                hasPort = true;
                portText = authority.substr(portSeparator + 1);
            }
            std::string decoded = percentDecode(host);
            if (std::any_of(decoded.begin(), decoded.end(), isForbiddenHostCharacter))
                return std::nullopt;
            if (!decoded.empty()) {
                auto ascii = asciiHostName(decoded);
                if (!ascii)
                    return std::nullopt;
                url.host_ = std::move(*ascii);
            }
        }
        if (hasPort && !portText.empty()) {
            int64_t port = 0;
            for (char c : portText) {
                if (!isDigit(c))
                    return std::nullopt;
                port = port * 10 + (c - '0');
                if (port > 65535)
                    return std::nullopt;
            }
            url.port_ = port;
        }
    }

    url.path_ = repairUtf8(percentDecode(rest));
    return url;
}

}
