#include "browser/ServerResolvedURL.h"

#include <algorithm>

namespace lorvane {

namespace {

bool hasAuthority(const URL& url)
{
    std::string_view text = url.absoluteString();
    return text.substr(url.scheme().size()).starts_with("://");
}

// A path segment "." or ".." ends at "/" or at the end of the path.
bool hasDotSegment(std::string_view path)
{
    for (size_t start = 0; start <= path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// The decoded path written so that parsing decodes it back to the same text:
// "%", "?", "#", blanks, control characters and non-ASCII bytes escaped.
std::string encodePath(std::string_view path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '?' || c == '#') {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

}

// static
std::string ServerResolvedURL::removeDotSegments(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    // Drops the last segment of the output and its preceding "/".
    auto dropLastSegment = [&output] {
        size_t slash = output.rfind('/');
        output.resize(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            size_t end = input.find('/', 1);
            if (end == std::string_view::npos)
                end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

ServerResolvedURL::ServerResolvedURL(const URL& url)
    : original_(url)
{
    if (!hasAuthority(url))
        return;

    std::optional<std::string> host = url.host();
    bool hostChanged = false;
    if (host && host->find(':') == std::string::npos) {
        size_t end = host->find_last_not_of('.');
        hostChanged = end + 1 != host->size();
        host->resize(end == std::string::npos ? 0 : end + 1);
        if (host->empty() || host->front() == '.' || host->find("..") != std::string::npos) {
            validHost_ = false;
            return;
        }
    }

    std::string path = url.path();
    const bool hasBackslash = path.find('\\') != std::string::npos;
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool pathChanged = hasBackslash || hasDotSegment(path);
    if (!hostChanged && !pathChanged)
        return;
    if (pathChanged)
        path = removeDotSegments(path);

    std::string text = url.scheme() + "://";
    if (url.user()) {
        text += *url.user();
        if (url.password())
            text += ":" + *url.password();
        text += "@";
    }
    if (host)
        text += host->find(':') == std::string::npos ? *host : "[" + *host + "]";
    if (url.port())
        text += ":" + std::to_string(*url.port());
    text += encodePath(path);
    if (url.query())
        text += "?" + *url.query();
    if (url.fragment())
        text += "#" + *url.fragment();
    resolved_ = URL::parse(text);
    // Every part came from a parsed URL and is written back in a form the
    // parser accepts, so the text parses; refuse the URL should it not.
    validHost_ = resolved_.has_value();
}

}
