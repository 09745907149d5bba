#include "browser/DownloadFilename.h"

#include <array>
#include <cctype>
#include <utility>

namespace lorvane::DownloadFilename {

namespace {

constexpr std::string_view kFallbackName = "download";
constexpr size_t kMaximumNameLength = 200;

std::string asciiLowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// `text` cut to at most `length` bytes without splitting a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, size_t length)
{
    if (text.size() <= length)
        return text;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return text.substr(0, length);
}

}

std::string safe(std::string_view proposed)
{
    std::string name;
    name.reserve(proposed.size());
    for (char c : proposed) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        name.push_back(c == '/' || c == '\\' ? '_' : c);
    }
    const size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string(kFallbackName);
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name == "." || name == "..")
        return std::string(kFallbackName);
    if (name.size() > kMaximumNameLength) {
        const std::string extension = pathExtension(name);
        if (!extension.empty() && extension.size() < kMaximumNameLength / 2) {
            const std::string_view base
                = cutAtCharacter(name, kMaximumNameLength - extension.size() - 1);
            name = std::string(base) + "." + extension;
        } else {
            name = std::string(cutAtCharacter(name, kMaximumNameLength));
        }
    }
    return name;
}

std::string collisionName(std::string_view name, int n)
{
    const std::string extension = pathExtension(name);
    const std::string_view base = extension.empty() && (name.empty() || name.back() != '.')
        ? name
        : name.substr(0, name.size() - extension.size() - 1);
    return std::string(base) + "-" + std::to_string(n) + "." + extension;
}

std::string pathExtension(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(last.substr(dot + 1));
}

std::optional<std::string> preferredExtensionForMIMEType(std::string_view mimeType)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kExtensions { {
        { "image/png", "png" },
        { "image/jpeg", "jpeg" },
        { "image/gif", "gif" },
        { "image/webp", "webp" },
        { "image/svg+xml", "svg" },
        { "image/bmp", "bmp" },
        { "application/pdf", "pdf" },
        { "text/plain", "txt" },
        { "text/html", "html" },
        { "text/csv", "csv" },
        { "text/xml", "xml" },
        { "application/json", "json" },
        { "application/zip", "zip" },
        { "application/qvt", "qvt" },
        { "audio/mpeg", "mp3" },
        { "video/mp4", "mp4" },
    } };
    for (const auto& [type, extension] : kExtensions) {
        if (type == mimeType)
            return std::string(extension);
    }
    return std::nullopt;
}

std::optional<std::string> mediaTypeOfDataURL(std::string_view url)
{
    if (url.size() < 5 || asciiLowercase(url.substr(0, 5)) != "data:")
        return std::nullopt;
    std::string_view header = url.substr(5, url.find(',') == std::string_view::npos ? std::string_view::npos : url.find(',') - 5);
    header = header.substr(0, header.find(';'));
    while (!header.empty() && header.front() == ' ')
        header.remove_prefix(1);
    while (!header.empty() && header.back() == ' ')
        header.remove_suffix(1);
    if (header.empty())
        return "text/plain";
    return asciiLowercase(header);
}

std::string nameWithExtension(std::string_view name, std::string_view extension)
{
    std::string named = name.empty() ? std::string(kFallbackName) : std::string(name);
    const std::string suffix = "." + std::string(extension);
    if (named.size() > suffix.size() && asciiLowercase(std::string_view(named).substr(named.size() - suffix.size())) == asciiLowercase(suffix))
        return named;
    return named + suffix;
}

}
